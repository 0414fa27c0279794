// Feeds arbitrary bytes to the coordinate-conversion reply reader. Whatever it accepts must come
// back unchanged when written again in the object form (with an extra member), in the array form
// and with white space around it, and must be refused behind a byte-order mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/replies.hpp"

namespace {

using nlohmann::json;

void expect_same(const geoquill::ConvertResponse& reply, const std::string& text) {
    const auto back = geoquill::deserialize_convert_response(text);
    if (!back || back->status != reply.status || back->info != reply.info ||
        back->locations != reply.locations)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<geoquill::ConvertResponse> reply = geoquill::deserialize_convert_response(text);
    if (!reply) return 0;

    // Accepted texts are valid UTF-8, so the writer (which throws on anything else) takes them.
    const json locations = reply->locations ? json(*reply->locations) : json(nullptr);
    json object{{"status", reply->status}, {"info", reply->info}, {"locations", locations}};
    object["unknown"] = json::object({{"locations", json::array({true, nullptr})}});
    expect_same(*reply, object.dump());
    expect_same(*reply, json::array({reply->status, reply->info, locations}).dump());
    expect_same(*reply, " \t\r\n" + std::string(text) + "\n ");
    if (geoquill::deserialize_convert_response("\xEF\xBB\xBF" + std::string(text))) std::abort();
    return 0;
}

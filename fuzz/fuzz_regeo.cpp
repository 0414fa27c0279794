// Feeds arbitrary bytes to the reverse-geocoding reply reader. Whatever it accepts must come back
// unchanged when written again in the object form (with an extra member), in the array form and
// with white space around it, and must be refused behind a byte-order mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/replies.hpp"

namespace {

using nlohmann::json;

json code_value(const std::optional<geoquill::RegeoCode>& code, bool as_array) {
    if (!code) return nullptr;
    const json address = code->formatted_address ? json(*code->formatted_address) : json(nullptr);
    return as_array ? json::array({address}) : json{{"formatted_address", address}};
}

bool same(const geoquill::RegeoResponse& a, const geoquill::RegeoResponse& b) {
    if (a.status != b.status || a.info != b.info || a.regeocode.has_value() != b.regeocode.has_value())
        return false;
    return !a.regeocode || a.regeocode->formatted_address == b.regeocode->formatted_address;
}

void expect_same(const geoquill::RegeoResponse& reply, const std::string& text) {
    const auto back = geoquill::deserialize_regeo_response(text);
    if (!back || !same(reply, *back)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<geoquill::RegeoResponse> reply = geoquill::deserialize_regeo_response(text);
    if (!reply) return 0;

    // Accepted texts are valid UTF-8, so the writer (which throws on anything else) takes them.
    json object{
        {"status", reply->status}, {"info", reply->info}, {"regeocode", code_value(reply->regeocode, false)}};
    object["unknown"] = json::array({1, json::object({{"status", 2}})});
    expect_same(*reply, object.dump());
    expect_same(*reply, json::array({reply->status, reply->info, code_value(reply->regeocode, true)}).dump());
    expect_same(*reply, " \t\r\n" + std::string(text) + "\n ");
    if (geoquill::deserialize_regeo_response("\xEF\xBB\xBF" + std::string(text))) std::abort();
    return 0;
}

// Map-service replies for the local test server, and what the server was asked.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace geoquill::test {

inline test::Reply regeo_reply(std::string_view address) {
    nlohmann::json body = {{"status", "1"},
                           {"info", "OK"},
                           {"infocode", "10000"},
                           {"regeocode", {{"formatted_address", address}}}};
    return test::json_reply(body.dump());
}

inline test::Reply convert_reply(std::string_view locations) {
    nlohmann::json body = {{"status", "1"}, {"info", "ok"}, {"infocode", "10000"}, {"locations", locations}};
    return test::json_reply(body.dump());
}

// A refusal as the service words it.
inline test::Reply refusal_reply(std::string_view info) {
    nlohmann::json body = {{"status", "0"}, {"info", info}, {"infocode", "10001"}};
    return test::json_reply(body.dump());
}

// The decoded value of `name` in the request's query, if it is there.
inline std::optional<std::string> query_value(const test::ReceivedRequest& request, std::string_view name) {
    // Turns one hex digit into its value. Digits sort before letters in ASCII and | 0x20 folds
    // capitals, so 'C' and 'c' both give 12. The character is not checked, so it must really be a
    // hex digit.
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string_view rest = request.query;
    while (!rest.empty()) {
        const std::string_view pair = rest.substr(0, rest.find('&'));
        // The extra 1 skips the '&'. The last pair has none, and without the min the call would
        // step past the end of rest.
        rest.remove_prefix(std::min(rest.size(), pair.size() + 1));
        const std::size_t equals = pair.find('=');
        // With no '=' the whole pair counts as the name, so a bare name matches and yields an
        // empty string. The first match wins.
        if (pair.substr(0, equals) != name) continue;
        std::string value;
        const std::string_view encoded = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
        for (std::size_t i = 0; i < encoded.size(); ++i) {
            // A '%' too near the end to have two digits is kept as it stands. "%2C" gives 2 * 16 +
            // 12 = 44, a comma. A '+' stays a '+'.
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                value += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
                i += 2;
            } else {
                value += encoded[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace geoquill::test

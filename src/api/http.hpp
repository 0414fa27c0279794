// The request frame both map-service requests share (internal to the api library):
//   - percent_encode: a query value that cannot add or cut parameters
//   - fetch_body: one blocking HTTPS GET with a fresh client, the body read whole
//   - fetch_reply: fetch_body, the record reader and the status test
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/service.hpp"
#include "api/texts.hpp"

namespace geoquill {

inline constexpr std::string_view BUILDER_ERROR = "builder error";
inline constexpr std::string_view SENDING_ERROR = "error sending request";
inline constexpr std::string_view REDIRECT_ERROR = "error following redirect";
inline constexpr std::string_view DECODING_ERROR = "error decoding response body";

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode(std::string_view value);

// The whole body of a GET of `url`, or one of the frame's four error texts. The URL goes to the
// client exactly as given; HTTP status and headers are not examined. `key` is the key the URL
// carries, kept out of curl's debug output wherever it shows.
std::expected<std::string, std::string> fetch_body(const HttpSettings& http, const std::string& url,
                                                   std::string_view key);

// The decoded record once its status is exactly "1"; otherwise the record's `info` alone.
template <class Record>
std::expected<Record, std::string> fetch_reply(const HttpSettings& http, const std::string& url,
                                               std::string_view key,
                                               std::optional<Record> (*read)(std::string_view)) {
    auto body = fetch_body(http, url, key);
    if (!body) return std::unexpected(std::move(body.error()));
    std::optional<Record> record = read(*body);
    if (!record) return std::unexpected(std::string(DECODE_FAILURE_PREFIX) + std::string(DECODING_ERROR));
    if (record->status != "1") return std::unexpected(std::move(record->info));
    return std::move(*record);
}

// `text` with the value of every "key=" parameter replaced by "***", for curl's debug output.
std::string redact_key(std::string_view text);

// One line of curl's debug output with nothing secret left: the values of Authorization and
// Proxy-Authorization headers, the user-info of any URL, every "key=" value, and every
// occurrence of each non-empty text of `secrets` (the key, proxy user name and password).
std::string redact_debug_line(std::string_view line, const std::vector<std::string>& secrets);

}  // namespace geoquill

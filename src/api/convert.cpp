/*
 * Builds one query URL from a longitude and latitude, has fetch_reply fetch it and read the answer
 * with deserialize_convert_response, then splits the reply's locations text at its comma into two
 * doubles. The checks run in a fixed order and the first to fail supplies the error text, so a bad
 * longitude hides a bad latitude. The overload without a Service only fills in amap_service().
 */
#include "api/convert.hpp"

#include "api/http.hpp"
#include "api/texts.hpp"
#include "core/number.hpp"

namespace geoquill {
namespace {

constexpr std::string_view CONVERT_PATH = "/v3/assistant/coordinate/convert";

}  // namespace

std::expected<std::pair<double, double>, std::string> convert_coordinates(const Service& service,
                                                                          double longitude, double latitude,
                                                                          std::string_view api_value,
                                                                          std::string_view key) {
    // Number texts hold only digits, '.', '-', "inf" and "NaN", none of which needs escaping.
    const std::string url = service.origin + std::string(CONVERT_PATH) +
                            "?locations=" + number_text(longitude) + "," + number_text(latitude) +
                            "&coordsys=" + percent_encode(api_value) + "&key=" + percent_encode(key);
    auto reply = fetch_reply(service.http, url, key, &deserialize_convert_response);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Null locations end here; an empty text passes this test and is refused by the comma check
    // instead.
    if (!reply->locations) return std::unexpected(std::string(NO_COORDINATE_DATA));

    // Every comma splits, so "a,b," has three parts and "" has one.
    const std::string_view locations = *reply->locations;
    const size_t comma = locations.find(',');
    // For "116.48,39.99" the comma is at 6 and the search from 7 finds no other; "1,2|3,4" has a
    // second one at 5 and is refused whole.
    if (comma == std::string_view::npos || locations.find(',', comma + 1) != std::string_view::npos)
        return std::unexpected(std::string(MALFORMED_LOCATIONS_PREFIX) + *reply->locations);
    const std::string_view first = locations.substr(0, comma);
    // comma + 1 is at most the text's size, so "1," gives an empty second part rather than an
    // exception from substr.
    const std::string_view second = locations.substr(comma + 1);

    const std::optional<double> converted_longitude = parse_number(first);
    if (!converted_longitude)
        return std::unexpected(std::string(BAD_CONVERTED_LONGITUDE_PREFIX).append(first));
    const std::optional<double> converted_latitude = parse_number(second);
    if (!converted_latitude)
        return std::unexpected(std::string(BAD_CONVERTED_LATITUDE_PREFIX).append(second));
    return std::pair{*converted_longitude, *converted_latitude};
}

std::expected<std::pair<double, double>, std::string> convert_coordinates(double longitude, double latitude,
                                                                          std::string_view api_value,
                                                                          std::string_view key) {
    return convert_coordinates(amap_service(), longitude, latitude, api_value, key);
}

}  // namespace geoquill

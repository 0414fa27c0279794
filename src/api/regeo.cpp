/*
 * Builds the request URL from the service origin, the point (longitude first) and the
 * percent-encoded key, lets fetch_reply run and decode it, then unwraps the reply's nested
 * optionals down to one string, with a separate error text for each missing layer.
 */
#include "api/regeo.hpp"

#include "api/http.hpp"
#include "api/texts.hpp"
#include "core/number.hpp"

namespace geoquill {
namespace {

constexpr std::string_view REGEO_PATH = "/v3/geocode/regeo";

}  // namespace

std::expected<std::string, std::string> reverse_geocode(const Service& service, double longitude,
                                                        double latitude, std::string_view key) {
    // Number texts hold only digits, '.', '-', "inf" and "NaN", none of which needs escaping.
    const std::string url = service.origin + std::string(REGEO_PATH) + "?location=" + number_text(longitude) +
                            "," + number_text(latitude) + "&key=" + percent_encode(key) + "&extensions=base";
    auto reply = fetch_reply(service.http, url, key, &deserialize_regeo_response);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Status "1" alone does not guarantee an address: the record can still lack regeocode, or hold
    // one without formatted_address, so both are tested before the dereference below.
    if (!reply->regeocode) return std::unexpected(std::string(NO_ADDRESS_DATA));
    if (!reply->regeocode->formatted_address) return std::unexpected(std::string(NO_FORMATTED_ADDRESS));
    return std::move(*reply->regeocode->formatted_address);
}

std::expected<std::string, std::string> reverse_geocode(double longitude, double latitude,
                                                        std::string_view key) {
    return reverse_geocode(amap_service(), longitude, latitude, key);
}

}  // namespace geoquill

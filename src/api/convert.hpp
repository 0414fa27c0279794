// Coordinate conversion into the map service's own system (GCJ-02).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "api/replies.hpp"
#include "api/service.hpp"

namespace geoquill {

// Gives {longitude, latitude} in that order, or an error text. Pass `api_value` (sent as coordsys)
// and `key` unencoded: both are percent-encoded on the way into the URL, so a ready-made "%2C"
// would go out as "%252C".
std::expected<std::pair<double, double>, std::string> convert_coordinates(const Service& service,
                                                                          double longitude, double latitude,
                                                                          std::string_view api_value,
                                                                          std::string_view key);
// Same request and results, with amap_service() supplying the origin and HTTP settings.
std::expected<std::pair<double, double>, std::string> convert_coordinates(double longitude, double latitude,
                                                                          std::string_view api_value,
                                                                          std::string_view key);

}  // namespace geoquill

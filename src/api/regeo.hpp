// Reverse geocoding: the formatted address of a GCJ-02 point.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "api/replies.hpp"
#include "api/service.hpp"

namespace geoquill {

std::expected<std::string, std::string> reverse_geocode(const Service& service, double longitude,
                                                        double latitude, std::string_view key);
std::expected<std::string, std::string> reverse_geocode(double longitude, double latitude,
                                                        std::string_view key);

}  // namespace geoquill

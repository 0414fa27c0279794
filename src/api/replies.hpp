// The map service's reply records and their strict readers (no network; the fuzz build uses these alone).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace geoquill {

struct RegeoCode {
    std::optional<std::string> formatted_address;
};

struct RegeoResponse {
    std::string status;
    std::string info;
    std::optional<RegeoCode> regeocode;
};

struct ConvertResponse {
    std::string status;
    std::string info;
    std::optional<std::string> locations;
};

// nullopt when the body does not decode into the record.
std::optional<RegeoResponse> deserialize_regeo_response(std::string_view body);
std::optional<ConvertResponse> deserialize_convert_response(std::string_view body);

}  // namespace geoquill

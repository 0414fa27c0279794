// The application record and the per-frame dispatch between the two views.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/service.hpp"
#include "shell/shell.hpp"

namespace geoquill {

struct CoordinateSystem {
    std::string_view display_label;
    std::string_view api_value;
};

inline constexpr std::array<CoordinateSystem, 4> COORDINATE_SYSTEMS{{
    {"GPS (WGS-84)", "gps"},
    {"高德 (GCJ-02)", "autonavi"},
    {"百度 (BD-09)", "baidu"},
    {"Mapbar", "mapbar"},
}};

struct AppState : App {
    std::string longitude_input;
    std::string latitude_input;
    std::string status_message;
    std::string result_address;
    std::string saved_api_key;
    std::string api_key_input;
    std::string settings_message;
    std::size_t coord_system_index = 1;
    bool show_settings = false;

    void update() override;
    void visible_text(std::string& out) const override;
};

// Fonts first, then the saved key.
std::unique_ptr<AppState> create_app();

// Views: content functions laid out inside the current ImGui window.
void show_main_view(AppState& state, const Service& service = amap_service());
void show_settings_view(AppState& state);
void settings_button(bool& show_settings, std::string& api_key_input, std::string& settings_message,
                     const std::string& saved_api_key);

// What a click on "查询" does.
void run_query(AppState& state, const Service& service = amap_service());

}  // namespace geoquill

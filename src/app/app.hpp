// The application record, its creation and the per-frame dispatch between the two views.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "api/service.hpp"
#include "app/texts.hpp"
#include "shell/shell.hpp"

namespace geoquill {

struct CoordinateSystem {
    std::string_view display_label;
    std::string_view api_value;
};

inline constexpr std::array<CoordinateSystem, 4> COORDINATE_SYSTEMS{{
    {ui_text(UiText::gps_label), "gps"},
    {ui_text(UiText::autonavi_label), "autonavi"},
    {ui_text(UiText::baidu_label), "baidu"},
    {ui_text(UiText::mapbar_label), "mapbar"},
}};

struct AppState {
    std::string longitude_input;
    std::string latitude_input;
    std::string status_message;
    std::string result_address;
    std::string saved_api_key;
    std::string api_key_input;
    std::string settings_message;
    std::size_t coord_system_index = 1;
    bool show_settings = false;
};

// Fonts first, then the saved key.
std::unique_ptr<AppState> create_app();

// Lays out one frame: a panel filling the window, with the view `show_settings` names; queries go
// to `service`.
void update(AppState& state, const Service& service = amap_service());

// Appends the changing texts the next frame may show, for their glyphs.
void visible_text(const AppState& state, std::string& out);

// The application as the window shell drives it; the callbacks share ownership of `state`.
ShellCallbacks shell_callbacks(std::shared_ptr<AppState> state, Service service = amap_service());

// What a click on "查询" does.
void run_query(AppState& state, const Service& service = amap_service());

}  // namespace geoquill

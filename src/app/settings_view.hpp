// The settings view: the Web-service key, and the button that opens the view.
#pragma once

#include <string>

#include "app/app.hpp"

namespace geoquill {

// Laid out inside the current ImGui window.
void show_settings_view(AppState& state);

// The button "配置" that the query view places in its header row; a click opens this view on the
// next frame with the saved key in the field and no message.
void settings_button(bool& show_settings, std::string& api_key_input, std::string& settings_message,
                     const std::string& saved_api_key);

}  // namespace geoquill

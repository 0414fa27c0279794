#include "app/app.hpp"

#include <imgui.h>

#include <utility>

#include "app/query_view.hpp"
#include "app/settings_view.hpp"
#include "app/texts.hpp"
#include "config/config.hpp"
#include "shell/fonts.hpp"

namespace geoquill {

namespace {

// The one panel that fills the window; it is the window, so it neither moves, resizes nor rises.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void update(AppState& state, const Service& service) {
    // Read once: a switch made by a button of this frame shows from the next frame.
    const bool settings = state.show_settings;

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->Pos);
    ImGui::SetNextWindowSize(viewport->Size);
    // A floating window's border and rounding would frame the whole window; the default padding stays.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    const bool shown = ImGui::Begin("##central_panel", nullptr, PANEL_FLAGS);
    ImGui::PopStyleVar(2);
    if (shown) {
        if (settings) {
            show_settings_view(state);
        } else {
            show_main_view(state, service);
        }
    }
    ImGui::End();
}

void visible_text(const AppState& state, std::string& out) {
    // The key field is masked, so neither key needs its glyphs.
    for (const std::string* text : {&state.longitude_input, &state.latitude_input, &state.status_message,
                                    &state.result_address, &state.settings_message}) {
        out += *text;
    }
}

std::unique_ptr<AppState> create_app() {
    setup_fonts(UI_TEXT_LIST);
    Config config = load_config();
    auto app = std::make_unique<AppState>();
    app->saved_api_key = std::move(config.api_key);
    return app;
}

ShellCallbacks shell_callbacks(std::shared_ptr<AppState> state, Service service) {
    return {
        [state, service = std::move(service)] { update(*state, service); },
        [state](std::string& out) { visible_text(*state, out); },
    };
}

}  // namespace geoquill

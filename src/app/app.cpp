#include "app/app.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "config/config.hpp"
#include "shell/fonts.hpp"
#include "app/views.hpp"
#include "app/wrapped_text.hpp"

namespace geoquill {

namespace {

// The one panel that fills the window; it is the window, so it neither moves, resizes nor rises.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

}  // namespace

void AppState::update() {
    // Read once: a switch made by a button of this frame shows from the next frame.
    const bool settings = show_settings;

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
            show_settings_view(*this);
        } else {
            show_main_view(*this);
        }
    }
    ImGui::End();
}

void AppState::visible_text(std::string& out) const {
    // The key field is masked, so neither key needs its glyphs.
    for (const std::string* text :
         {&longitude_input, &latitude_input, &status_message, &result_address, &settings_message}) {
        out += *text;
    }
}

std::unique_ptr<AppState> create_app() {
    setup_fonts();
    Config config = load_config();
    auto app = std::make_unique<AppState>();
    app->saved_api_key = std::move(config.api_key);
    return app;
}

void vertical_space(float height) {
    // Dummy adds the item spacing after itself and the item before it already added its own;
    // `height` is logical, the spacing already scaled.
    ImGui::Dummy({0.0f, std::max(0.0f, height * font_scale() - ImGui::GetStyle().ItemSpacing.y)});
}

ImFont* heading_font() {
    // The start-up loads the heading font second, and only together with the Chinese body font.
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    return atlas.Fonts.Size > 1 ? atlas.Fonts[1] : nullptr;
}

void heading(const char* text) {
    ImFont* font = heading_font();
    if (font != nullptr) ImGui::PushFont(font);
    ImGui::TextUnformatted(text);
    if (font != nullptr) ImGui::PopFont();
}

void wrapped_label(const std::string& text) {
    ImGui::PushTextWrapPos(0.0f);
    wrapped_text(text);
    ImGui::PopTextWrapPos();
}

void wrapped_label(const std::string& text, const ImVec4& colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    wrapped_label(text);
    ImGui::PopStyleColor();
}

}  // namespace geoquill

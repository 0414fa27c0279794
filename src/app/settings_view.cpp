// The settings view: the Web-service key, its save button and the note on where to apply for one.
#include "app/settings_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <string_view>

#include "app/texts.hpp"
#include "app/widgets.hpp"
#include "config/config.hpp"
#include "core/text.hpp"

namespace geoquill {

namespace {

void show_settings_buttons(AppState& state) {
    if (ImGui::Button(ui_text(UiText::save))) {
        // The field keeps the text as typed; only the saved key is trimmed.
        const std::string_view key = trim(state.api_key_input);
        if (key.empty()) {
            state.settings_message = ui_text(UiText::nothing_to_save);
        } else if (auto saved = save_config(Config{std::string(key)})) {
            state.saved_api_key = key;
            state.settings_message = ui_text(UiText::saved);
        } else {
            state.settings_message = ui_text(UiText::save_failed_prefix) + saved.error();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button(ui_text(UiText::back))) {
        state.show_settings = false;
        state.settings_message.clear();
    }
}

}  // namespace

void settings_button(bool& show_settings, std::string& api_key_input, std::string& settings_message,
                     const std::string& saved_api_key) {
    if (ImGui::Button(ui_text(UiText::settings))) {
        show_settings = true;
        // Every visit starts from the saved key: an edit that was not saved is dropped.
        api_key_input = saved_api_key;
        settings_message.clear();
    }
}

void show_settings_view(AppState& state) {
    heading(ui_text(UiText::settings));
    ImGui::Separator();
    vertical_space(8.0f);
    ImGui::TextUnformatted(ui_text(UiText::api_key_label));
    // Masked: the key never shows in the window.
    ImGui::InputTextWithHint("##api_key", ui_text(UiText::api_key_hint), &state.api_key_input,
                             ImGuiInputTextFlags_Password);
    vertical_space(12.0f);
    show_settings_buttons(state);
    if (!state.settings_message.empty()) {
        vertical_space(8.0f);
        const bool success =
            state.settings_message.find(ui_text(UiText::success_marker)) != std::string::npos;
        wrapped_label(state.settings_message, success ? SUCCESS_COLOUR : FAILURE_COLOUR);
    }
    vertical_space(16.0f);
    ImGui::Separator();
    ImGui::TextUnformatted(ui_text(UiText::note_label));
    wrapped_label(ui_text(UiText::note));
}

}  // namespace geoquill

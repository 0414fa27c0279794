// The settings view: the Web-service key, its save button and the note on where to apply for one.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <string>
#include <string_view>

#include "config/config.hpp"
#include "app/app.hpp"
#include "core/text.hpp"
#include "app/views.hpp"

namespace geoquill {

void settings_button(bool& show_settings, std::string& api_key_input, std::string& settings_message,
                     const std::string& saved_api_key) {
    if (ImGui::Button("配置")) {
        show_settings = true;
        // Every visit starts from the saved key: an edit that was not saved is dropped.
        api_key_input = saved_api_key;
        settings_message.clear();
    }
}

void show_settings_view(AppState& state) {
    heading("配置");
    ImGui::Separator();
    vertical_space(8.0f);
    ImGui::TextUnformatted("高德地图 API Key:");
    // Masked: the key never shows in the window.
    ImGui::InputTextWithHint("##api_key", "请输入高德地图 Web API Key", &state.api_key_input,
                             ImGuiInputTextFlags_Password);
    vertical_space(12.0f);
    show_settings_buttons(state);
    if (!state.settings_message.empty()) {
        vertical_space(8.0f);
        const bool success = state.settings_message.find("成功") != std::string::npos;
        wrapped_label(state.settings_message, success ? SUCCESS_COLOUR : FAILURE_COLOUR);
    }
    vertical_space(16.0f);
    ImGui::Separator();
    ImGui::TextUnformatted("说明:");
    wrapped_label("  请前往高德开放平台 https://console.amap.com 申请 Web 服务 API Key");
}

void show_settings_buttons(AppState& state) {
    if (ImGui::Button("保存")) {
        // The field keeps the text as typed; only the saved key is trimmed.
        const std::string_view key = trim(state.api_key_input);
        if (key.empty()) {
            state.settings_message = "请输入 API Key";
        } else if (auto saved = save_config(Config{std::string(key)})) {
            state.saved_api_key = key;
            state.settings_message = "保存成功";
        } else {
            state.settings_message = "保存失败: " + saved.error();
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("返回")) {
        state.show_settings = false;
        state.settings_message.clear();
    }
}

}  // namespace geoquill

#include "app/widgets.hpp"

#include <algorithm>

#include "app/wrapped_text.hpp"
#include "shell/fonts.hpp"

namespace geoquill {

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

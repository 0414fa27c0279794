// The query view: header row, input grid, the query button, the message line and the result block.
#include "app/query_view.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <string>

#include "app/settings_view.hpp"
#include "app/texts.hpp"
#include "app/widgets.hpp"
#include "shell/fonts.hpp"

namespace geoquill {

namespace {

// Fixed ids of the grid and the picker, under which the toolkit keeps their state between frames.
constexpr const char* GRID_ID = "##input_grid";
constexpr const char* PICKER_ID = "##coord_system";

// Cells are 8 logical pixels apart both ways; a table puts twice its cell padding between
// neighbouring cells.
constexpr float GRID_CELL_PADDING = 4.0f;

void show_header_row(bool& show_settings, std::string& api_key_input, std::string& settings_message,
                     const std::string& saved_api_key) {
    const char* title = ui_text(UiText::app_name);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImFont* font = heading_font();
    if (font != nullptr) ImGui::PushFont(font);
    const ImVec2 heading_size = ImGui::CalcTextSize(title);
    if (font != nullptr) ImGui::PopFont();
    const ImVec2 button_size{ImGui::CalcTextSize(ui_text(UiText::settings)).x + style.FramePadding.x * 2.0f,
                             ImGui::GetFrameHeight()};
    const float row_height = std::max(heading_size.y, button_size.y);

    // Both items centred on the row; the button at its right end, never over the heading.
    const ImVec2 start = ImGui::GetCursorPos();
    ImGui::SetCursorPosY(start.y + (row_height - heading_size.y) * 0.5f);
    heading(title);
    const float right = ImGui::GetWindowContentRegionMax().x - button_size.x;
    const float after_heading = start.x + heading_size.x + style.ItemSpacing.x;
    ImGui::SetCursorPos({std::max(right, after_heading), start.y + (row_height - button_size.y) * 0.5f});
    settings_button(show_settings, api_key_input, settings_message, saved_api_key);
    ImGui::SetCursorPosY(start.y + row_height + style.ItemSpacing.y);
}

void grid_label(UiText text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Level with the text inside the field or picker beside it.
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_text(text));
    ImGui::TableNextColumn();
}

void coord_system_menu(std::size_t& coord_system_index) {
    for (std::size_t index = 0; index < COORDINATE_SYSTEMS.size(); ++index) {
        const std::string label(COORDINATE_SYSTEMS[index].display_label);
        if (ImGui::Selectable(label.c_str(), index == coord_system_index)) coord_system_index = index;
    }
}

void input_grid(std::string& longitude_input, std::string& latitude_input, std::size_t& coord_system_index) {
    const float padding = GRID_CELL_PADDING * font_scale();
    // The padding also lies above the first row and below the last; the grid is moved up and the
    // cursor after it back by as much, so that only the spacing between rows remains.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - padding);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2{padding, padding});
    if (ImGui::BeginTable(GRID_ID, 2, ImGuiTableFlags_SizingFixedFit)) {
        // The labels' column fits them; the other one takes the rest, so the fields keep the
        // toolkit's default width instead of shrinking to fit a column that fits them.
        ImGui::TableSetupColumn("##labels", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("##inputs", ImGuiTableColumnFlags_WidthStretch);

        grid_label(UiText::longitude_label);
        ImGui::InputText("##longitude", &longitude_input);
        grid_label(UiText::latitude_label);
        ImGui::InputText("##latitude", &latitude_input);
        grid_label(UiText::coord_system_label);
        const std::string shown(COORDINATE_SYSTEMS[coord_system_index].display_label);
        if (ImGui::BeginCombo(PICKER_ID, shown.c_str())) {
            coord_system_menu(coord_system_index);
            ImGui::EndCombo();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - padding);
}

void show_result_row(std::string& status_message, const std::string& result_address) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(ui_text(UiText::result_label));
    ImGui::SameLine();
    if (ImGui::Button(ui_text(UiText::copy))) {
        // The shell puts it on the system clipboard after the frame; the outcome is never known here.
        ImGui::SetClipboardText(result_address.c_str());
        status_message = ui_text(UiText::copied);
    }
}

}  // namespace

void show_main_view(AppState& state, const Service& service) {
    show_header_row(state.show_settings, state.api_key_input, state.settings_message, state.saved_api_key);
    ImGui::Separator();
    input_grid(state.longitude_input, state.latitude_input, state.coord_system_index);
    vertical_space(12.0f);
    // Runs the whole query inside this frame, so the lines below already show its outcome.
    if (ImGui::Button(ui_text(UiText::query))) run_query(state, service);
    vertical_space(8.0f);
    if (!state.status_message.empty()) wrapped_label(state.status_message);
    if (!state.result_address.empty()) {
        ImGui::Separator();
        show_result_row(state.status_message, state.result_address);
        vertical_space(4.0f);
        wrapped_label(state.result_address, ADDRESS_COLOUR);
    }
}

}  // namespace geoquill

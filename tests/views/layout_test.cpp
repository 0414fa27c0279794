// Where the items of both views stand: every space the views ask for, measured in the drawn frame
// against the toolkit's default style, at two display scales.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/query_view.hpp"
#include "app/settings_view.hpp"
#include "shell/fonts.hpp"
#include "shown_view.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;

// Edges in display pixels, with y growing downwards. The order of the members matters: the boxes
// below are filled in by position, top and bottom first.
struct Box {
    float top = 0.0f;
    float bottom = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
};

// Filled rectangles of one colour in the last frame (fields, buttons), top to bottom, left to right.
std::vector<Box> filled_rects(ImU32 colour) {
    std::vector<Box> rects;
    const ImDrawData& data = *ImGui::GetDrawData();
    // Solid fills take their colour from the atlas's one white pixel, whereas glyphs have texture
    // coordinates of their own; comparing these keeps text of the same colour out of the result.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    for (int list = 0; list < data.CmdListsCount; ++list) {
        const ImVector<ImDrawVert>& v = data.CmdLists[list]->VtxBuffer;
        // Moves on by a single vertex after a mismatch, because shapes with other vertex counts
        // may precede a rectangle and it need not start at a multiple of four.
        for (int i = 0; i + 3 < v.Size; ++i) {
            bool rect = true;
            for (int k = 0; k < 4; ++k) {
                rect = rect && v[i + k].col == colour && v[i + k].uv.x == white.x && v[i + k].uv.y == white.y;
            }
            // ImGui writes a plain rectangle's corners clockwise from the top left, so vertices 0
            // and 2 are opposite corners. A rounded rectangle has other vertices and is not found,
            // which makes this depend on square frames.
            rect = rect && v[i].pos.y == v[i + 1].pos.y && v[i + 1].pos.x == v[i + 2].pos.x &&
                   v[i + 2].pos.y == v[i + 3].pos.y && v[i + 3].pos.x == v[i].pos.x;
            if (!rect) continue;
            rects.push_back({v[i].pos.y, v[i + 2].pos.y, v[i].pos.x, v[i + 2].pos.x});
            // Together with the loop's own step this passes all four corners.
            i += 3;
        }
    }
    // The left edge decides between equal tops, so buttons on one row, such as 保存 and 返回, keep
    // their reading order.
    std::sort(rects.begin(), rects.end(),
              [](const Box& a, const Box& b) { return a.top != b.top ? a.top < b.top : a.left < b.left; });
    return rects;
}

// The tops of the separators' lines, top to bottom: each line is drawn one pixel thick from the
// cursor down, its anti-aliased fringe evenly around it.
std::vector<float> separator_tops() {
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Separator);
    std::vector<std::pair<float, float>> spans;
    const ImDrawData& data = *ImGui::GetDrawData();
    for (int list = 0; list < data.CmdListsCount; ++list) {
        const ImVector<ImDrawVert>& v = data.CmdLists[list]->VtxBuffer;
        for (int i = 0; i < v.Size; ++i) {
            if (v[i].col != colour) continue;
            // One line's vertices follow each other.
            float low = v[i].pos.y, high = v[i].pos.y;
            // A run ends at the first vertex of another colour or at the end of the list; low and
            // high then span the line with whatever fringe has the same colour.
            while (i + 1 < v.Size && v[i + 1].col == colour) {
                ++i;
                low = std::min(low, v[i].pos.y);
                high = std::max(high, v[i].pos.y);
            }
            spans.emplace_back(low, high);
        }
    }
    std::vector<float> tops;
    // The middle of the span is the line's centre whatever the fringe's width, and half a pixel up
    // is its top: a span from 39.5 to 41.5 has its centre at 40.5 and gives 40.
    for (auto [low, high] : spans) tops.push_back((low + high) / 2.0f - 0.5f);
    std::sort(tops.begin(), tops.end());
    return tops;
}

// The line of text with the `nth` drawing of character `c` in the frame, counted top to bottom:
// its layout box.
::testing::AssertionResult text_box(const ViewHarness& ui, char32_t c, Box& box, std::size_t nth = 0) {
    std::vector<Box> lines;
    for (const test::DrawnGlyph& glyph : ui.glyphs()) {
        if (glyph.codepoint != c) continue;
        // The glyph's own offsets lead from its ink back to the line's origin: ink starting at 53
        // with a Y0 of 3 means a line top of 50, and a font size of 16 puts the bottom at 66. This
        // holds for text drawn at the font's own size.
        const ImFontGlyph* source = glyph.font->FindGlyph(static_cast<ImWchar>(c));
        const float top = glyph.min.y - source->Y0;
        // Left is the origin of this character, so it is the line's left edge only if the
        // character comes first; right is where its ink ends, not the line's end.
        lines.push_back({top, top + glyph.font->FontSize, glyph.min.x - source->X0, glyph.max.x});
    }
    std::sort(lines.begin(), lines.end(), [](const Box& a, const Box& b) { return a.top < b.top; });
    // `nth` counts from zero. On failure `box` stays untouched, so callers assert the result
    // before they read it.
    if (nth >= lines.size()) {
        return ::testing::AssertionFailure()
               << "character " << static_cast<unsigned>(c) << " drawn " << lines.size() << " times";
    }
    box = lines[nth];
    return ::testing::AssertionSuccess();
}

struct Space {
    const char* between;
    float measured;
    float expected;
};

void expect_spaces(const std::vector<Space>& spaces) {
    // EXPECT rather than ASSERT, so one run reports every space that is off, each by its name.
    for (const Space& space : spaces) EXPECT_FLOAT_EQ(space.measured, space.expected) << space.between;
}

class Layout : public ::testing::TestWithParam<float> {
  protected:
    void SetUp() override {
        // The fixture's members exist before SetUp runs, so the harness's context is there to take
        // the style. The scaling has to precede the first frame, and it multiplies the current
        // sizes in place, so a second call would scale them twice.
        set_font_scale(scale);
        ImGui::GetStyle().ScaleAllSizes(scale);
        ui.frame();
        ui.frame();  // the grid measures itself on its first frame
    }

    // The toolkit's default style at the display's scale, not the one the views run with.
    ImGuiStyle style_at_scale() const {
        ImGuiStyle style;
        style.ScaleAllSizes(scale);
        return style;
    }
    // A length of the views in logical pixels, on the display.
    float px(float logical) const { return logical * scale; }

    // The order of these members counts: `ui` comes last, so the state its callback draws is built
    // before it and destroyed after it.
    const float scale = GetParam();
    AppState state;
    ViewHarness ui{[this] { test::show_named_view(state); }};
};

TEST_P(Layout, QueryViewSpacesAreTheOnesAsked) {
    // Both texts must be set for the message line, the second separator and the copy button to
    // appear, and each is found below by its first character.
    state.status_message = "消息行";
    state.result_address = "北京市";
    ui.frame();
    const ImGuiStyle style = style_at_scale();
    // At scale 2 the default spacing of 4 becomes 8, so the space above the query button, for one,
    // is 8 + 24 = 32 pixels.
    const float gap = style.ItemSpacing.y;

    const std::vector<Box> frames = filled_rects(ImGui::GetColorU32(ImGuiCol_FrameBg));
    // The counts are asserted before anything is indexed: an extra or missing item would shift the
    // rest and compare the wrong pairs.
    ASSERT_EQ(frames.size(), 3u) << "longitude, latitude, picker";
    const std::vector<Box> buttons = filled_rects(ImGui::GetColorU32(ImGuiCol_Button));
    ASSERT_EQ(buttons.size(), 4u) << "配置, the picker's arrow, 查询, 复制";
    const Box& query = buttons[2];
    const Box& copy = buttons[3];
    const std::vector<float> separators = separator_tops();
    ASSERT_EQ(separators.size(), 2u);
    Box longitude_label, latitude_label, system_label, message, result_label, address;
    ASSERT_TRUE(text_box(ui, U'经', longitude_label));
    // Index 0 is the 度 of the longitude label, one row higher.
    ASSERT_TRUE(text_box(ui, U'度', latitude_label, 1));  // 纬 is not in the test font's range
    ASSERT_TRUE(text_box(ui, U'坐', system_label));
    ASSERT_TRUE(text_box(ui, U'消', message));
    ASSERT_TRUE(text_box(ui, U'结', result_label));
    ASSERT_TRUE(text_box(ui, U'北', address));

    // The grid's first column is as wide as its widest label, so the fields start 8 logical pixels
    // after that one, whichever it is in the font in use.
    const float widest_label = std::max(
        {ImGui::CalcTextSize("经度:").x, ImGui::CalcTextSize("纬度:").x, ImGui::CalcTextSize("坐标系:").x});
    const float content_left = style.WindowPadding.x;
    // Each space runs from one item's bottom to the next one's top. Separators are measured from
    // their top, so the line itself adds no height to the layout. Between grid rows the 8 logical
    // pixels stand alone, without the style's gap on top.
    expect_spaces({
        {"separator, first grid row", frames[0].top - separators[0], gap},
        {"grid rows 1 and 2", frames[1].top - frames[0].bottom, px(8)},
        {"grid rows 2 and 3", frames[2].top - frames[1].bottom, px(8)},
        {"labels' column, fields' column", frames[0].left - (content_left + widest_label), px(8)},
        {"grid, query button", query.top - frames[2].bottom, gap + px(12)},
        {"query button, message", message.top - query.bottom, gap + px(8)},
        {"message, separator", separators[1] - message.bottom, gap},
        {"separator, result row", copy.top - separators[1], gap},
        {"result row, address", address.top - copy.bottom, gap + px(4)},
    });
    // Each label level with the text inside the field beside it.
    expect_spaces({
        {"longitude label", longitude_label.top - frames[0].top, style.FramePadding.y},
        {"latitude label", latitude_label.top - frames[1].top, style.FramePadding.y},
        {"system label", system_label.top - frames[2].top, style.FramePadding.y},
        {"result label", result_label.top - copy.top, style.FramePadding.y},
        {"labels' left edge", longitude_label.left, content_left},
        {"picker's arrow", buttons[1].top, frames[2].top},
    });
}

TEST_P(Layout, SettingsViewSpacesAreTheOnesAsked) {
    for (const bool message_shown : {true, false}) {
        SCOPED_TRACE(message_shown ? "with a message" : "without a message");
        // Set directly instead of by a click, so the next frame already draws the settings view.
        state.show_settings = true;
        state.api_key_input = "k";  // no hint text
        state.settings_message = message_shown ? "消息行" : "";
        ui.frame();
        const ImGuiStyle style = style_at_scale();
        const float gap = style.ItemSpacing.y;

        const std::vector<Box> frames = filled_rects(ImGui::GetColorU32(ImGuiCol_FrameBg));
        ASSERT_EQ(frames.size(), 1u) << "the key field";
        const std::vector<Box> buttons = filled_rects(ImGui::GetColorU32(ImGuiCol_Button));
        ASSERT_EQ(buttons.size(), 2u) << "保存, 返回";
        const Box& save = buttons[0];
        const Box& back = buttons[1];
        const std::vector<float> separators = separator_tops();
        ASSERT_EQ(separators.size(), 2u);
        Box key_label, note_label, note;
        // The top-most drawing of each character is taken, so none of the three may appear higher
        // up in the view.
        ASSERT_TRUE(text_box(ui, U'地', key_label));
        ASSERT_TRUE(text_box(ui, U'说', note_label));
        ASSERT_TRUE(text_box(ui, U'往', note));

        // The spaces that are the same in both cases; those around the message line are added
        // below.
        std::vector<Space> spaces{
            {"separator, key label", key_label.top - separators[0], gap + px(8)},
            {"key label, key field", frames[0].top - key_label.bottom, gap},
            {"key field, buttons", save.top - frames[0].bottom, gap + px(12)},
            {"save and back on one row", back.top - save.top, 0.0f},
            {"save, back", back.left - save.right, style.ItemSpacing.x},
            {"second separator, note label", note_label.top - separators[1], gap},
            {"note label, note", note.top - note_label.bottom, gap},
        };
        // Without a message there is no 消 to find and its 8 logical pixels vanish as well: the
        // separator then follows the buttons at the distance it otherwise keeps from the message,
        // 8 + 32 = 40 pixels at scale 2.
        if (message_shown) {
            Box message;
            ASSERT_TRUE(text_box(ui, U'消', message));
            spaces.push_back({"buttons, message", message.top - save.bottom, gap + px(8)});
            spaces.push_back({"message, second separator", separators[1] - message.bottom, gap + px(16)});
        } else {
            spaces.push_back({"buttons, second separator", separators[1] - save.bottom, gap + px(16)});
        }
        expect_spaces(spaces);
    }
}

// GoogleTest allows only letters, digits and underscores in these names, hence no decimal point.
// The cast cuts off the fraction, so adding 1.5 would produce a second scale_1, and names must be
// unique.
INSTANTIATE_TEST_SUITE_P(Scales, Layout, ::testing::Values(1.0f, 2.0f), [](const auto& info) {
    return "scale_" + std::to_string(static_cast<int>(info.param));
});

}  // namespace
}  // namespace geoquill

// The per-frame dispatch between the two views and the texts a frame may show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/widgets.hpp"
#include "shell/fonts.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ElementsAre compares the whole list in order, so a line too many fails as surely as a missing
// one: with a fresh state nothing, not even an empty message or a separator, may follow the query
// button.
TEST(AppUpdate, FirstFrameShowsTheQueryViewAndNothingBelowItsButton) {
    AppState state;
    ViewHarness ui{[&] { update(state); }, ViewHarness::Host::itself};
    ui.frame();
    EXPECT_THAT(ui.transcript_lines(), ElementsAre("geoquill [ 配置 ]",                 //
                                                   "--------------------------------",  //
                                                   "| 经度: | { } |",                   //
                                                   "| 纬度: | { } |",                   //
                                                   "| 坐标系: | { 高德 (GCJ-02) } |",   //
                                                   "[ 查询 ]"));
}

TEST(AppUpdate, HeadingUsesTheHeadingFontAndTheSettingsButtonStandsAtTheRightEnd) {
    AppState state;
    ViewHarness ui{[&] { update(state); }, ViewHarness::Host::itself};
    ui.frame();
    ASSERT_NE(ui.heading_font(), nullptr);
    // Equality, not containment: a second text in the heading font would fail here too.
    EXPECT_EQ(ui.drawn_with(ui.heading_font()), ui.drawn_form("geoquill", ui.heading_font()));

    // The button's label ends one frame padding inside the button. The bounds below leave room for
    // two paddings and a pixel, because a glyph's ink may end short of its advance: with a padding
    // of 4, the label must end at most 9 pixels from the inner edge.
    float right = 0.0f;
    for (const test::DrawnGlyph& glyph : ui.glyphs()) {
        if (glyph.font == ui.body_font()) right = std::max(right, glyph.max.x);
    }
    // The rightmost body text of the view is the button's label, a frame padding from the edge.
    EXPECT_GT(right, ui.panel_inner_right() - 2.0f * ImGui::GetStyle().FramePadding.x - 1.0f);
    EXPECT_LE(right, ui.panel_inner_right());
}

// update() reads the flag once, so the frame that changes it finishes the view it began.
TEST(AppUpdate, ViewSwitchShowsFromTheNextFrameBothWays) {
    AppState state;
    state.saved_api_key = "k";
    ViewHarness ui{[&] { update(state); }, ViewHarness::Host::itself};
    ui.frame();

    ASSERT_TRUE(ui.click({"配置"}));
    // The flag is already set while the last frame still shows the old view; a second read of the
    // flag within update() could mix the two views in one frame.
    EXPECT_TRUE(state.show_settings);
    EXPECT_THAT(ui.transcript(), HasSubstr("[ 查询 ]"));
    EXPECT_THAT(ui.transcript(), Not(HasSubstr("高德地图 API Key:")));
    ui.frame();
    EXPECT_THAT(ui.transcript(), HasSubstr("高德地图 API Key:"));
    EXPECT_THAT(ui.transcript(), Not(HasSubstr("[ 查询 ]")));

    ASSERT_TRUE(ui.click({"返回"}));
    EXPECT_FALSE(state.show_settings);
    // The same rule on the way back: the flag is down, yet the frame of the click still ends with
    // the settings view's note.
    EXPECT_THAT(ui.transcript_lines(), Contains("说明:"));
    EXPECT_THAT(ui.transcript(), Not(HasSubstr("[ 查询 ]")));
    ui.frame();
    EXPECT_THAT(ui.transcript(), HasSubstr("[ 查询 ]"));
    EXPECT_THAT(ui.transcript(), Not(HasSubstr("说明:")));
}

TEST(AppUpdate, ReturningShowsTheQueryViewAsItWasLeft) {
    AppState state;
    state.longitude_input = "116.4";
    state.latitude_input = "39.9";
    state.status_message = "查询坐标: 116.400000,39.900000";
    state.result_address = "北京市东城区";
    state.coord_system_index = 3;
    ViewHarness ui{[&] { update(state); }, ViewHarness::Host::itself};
    ui.frame();
    // Kept as a copy, since the frames below replace the harness's transcript.
    const std::vector<std::string> before = ui.transcript_lines();

    ASSERT_TRUE(ui.click({"配置"}));
    // The click's own frame still draws the old view, so each switch needs one more frame before
    // the next button can be found.
    ui.frame();
    ASSERT_TRUE(ui.click({"返回"}));
    ui.frame();
    EXPECT_EQ(ui.transcript_lines(), before);
}

TEST(AppState, VisibleTextAppendsEveryShownTextButNeitherKey) {
    AppState state;
    state.longitude_input = "经116";
    state.latitude_input = "纬39";
    state.status_message = "消息";
    state.result_address = "地址";
    state.settings_message = "设置";
    // Both keys end in KEY, so the single negative check at the end covers the saved key and the
    // one being edited.
    state.saved_api_key = "SAVEDKEY";
    state.api_key_input = "EDITKEY";

    // Starts with text of its own, so an implementation that assigned to the string instead of
    // appending would be caught.
    std::string out = "earlier ";
    visible_text(state, out);
    EXPECT_TRUE(out.starts_with("earlier "));
    for (const char* text : {"经116", "纬39", "消息", "地址", "设置"}) EXPECT_THAT(out, HasSubstr(text));
    EXPECT_THAT(out, Not(HasSubstr("KEY")));
}

// Lengths in the views are logical pixels: a space grows with the display's scale, as the style does.
class VerticalSpace : public ::testing::TestWithParam<float> {};

TEST_P(VerticalSpace, AddsItsLogicalHeightTimesTheDisplayScale) {
    // Example at scale 1.5, with the default item spacing of 4: the style scales it to 6 and the
    // space becomes 18, so the second text starts 24 pixels below the first one's end.
    const float scale = GetParam();
    float above = 0.0f;
    float below = 0.0f;
    ViewHarness ui{[&] {
                       ImGui::TextUnformatted("above");
                       above = ImGui::GetItemRectMax().y;
                       vertical_space(12.0f);
                       ImGui::TextUnformatted("below");
                       below = ImGui::GetItemRectMin().y;
                   },
                   ViewHarness::Host::own_panel, ViewHarness::Fonts::none};
    // Both scales are set after the harness is built, as the style belongs to its ImGui context,
    // and before the frame that measures.
    set_font_scale(scale);
    ImGui::GetStyle().ScaleAllSizes(scale);
    ui.frame();
    // Beyond the gap the style leaves between any two items.
    EXPECT_FLOAT_EQ(below - above - ImGui::GetStyle().ItemSpacing.y, 12.0f * scale);
}

INSTANTIATE_TEST_SUITE_P(Scales, VerticalSpace, ::testing::Values(1.0f, 1.5f, 2.0f));

}  // namespace
}  // namespace geoquill

// Texts from outside at any length: the address, the message line with the service's info and the
// settings message draw without passing the 16-bit index range of a draw list, keep the place
// the toolkit gives them, and short texts look as they did when the toolkit drew them whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/app.hpp"
#include "app/query_view.hpp"
#include "app/settings_view.hpp"
#include "app/wrapped_text.hpp"
#include "shown_view.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/service_replies.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Feeds very long texts through the address, the message line, the settings message and the edit
// fields, and checks that every draw list stays within what 16-bit indices can address. The long
// texts have distinct beginnings and ends, so the glyphs drawn show which part of the text is on
// screen before and after scrolling. A second group draws short texts twice, once with the
// toolkit's own wrapping and once with wrapped_text(), and requires the same glyphs at the same
// places. Together they hold wrapped_text() to drawing less without looking different.
constexpr ImU32 GREEN = IM_COL32(0, 128, 0, 255);
constexpr ImU32 RED = IM_COL32(200, 0, 0, 255);
// Sixteen bits number 65,536 vertices. At four vertices a glyph, 16,384 visible glyphs use them
// up.
constexpr int MAX_VERTICES = 1 << 16;

// Blanks, punctuation and Chinese, so every kind of break occurs; a tail of its own at the end.
std::string long_text(std::size_t bytes) {
    // A unit is 57 bytes in UTF-8 and has 21 visible characters. Only whole units are added, so no
    // character is ever cut in half.
    const std::string unit = "北京市东城区东华门街道 12号, 天安门广场;";
    std::string text = "起点";
    while (text.size() + unit.size() < bytes) text += unit;
    // For 100,000 bytes the loop adds 1,754 units, and with both ends the text has 99,992 bytes.
    // Drawn whole, the units alone would need 1,754 * 21 * 4 = 147,336 vertices, more than twice
    // the limit.
    return text + "ZZ终点";
}

// Each list has indices of its own, so the largest list counts and not the sum of all.
int most_vertices_in_a_draw_list() {
    const ImDrawData* data = ImGui::GetDrawData();
    int most = 0;
    for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
        most = std::max(most, data->CmdLists[n]->VtxBuffer.Size);
    }
    return most;
}

struct LongTextCase {
    const char* name;
    std::size_t bytes;
    // Puts `text` where the view shows it, through the path it takes in the program.
    std::function<void(AppState&, ViewHarness&, test::HttpsServer&, const std::string&)> place;
    std::string prefix;  // what the view puts before the text
    ImU32 colour;        // 0: the default text colour
};

void query(AppState& state, ViewHarness& ui) {
    state.longitude_input = "116.4";
    state.latitude_input = "39.9";
    ui.frame();
    ASSERT_TRUE(ui.click({"查询"}));
}

const LongTextCase LONG_TEXT_CASES[] = {
    {"address_of_1_mib", 1 << 20,
     [](AppState& state, ViewHarness& ui, test::HttpsServer& server, const std::string& text) {
         // The text travels through a reply and the client before it reaches the view, so a limit
         // on that way would show in the assertion below.
         server.on(test::REGEO_PATH, test::regeo_reply(text));
         query(state, ui);
         ASSERT_EQ(state.result_address, text);
     },
     "", GREEN},
    {"message_with_the_services_info", 200'000,
     [](AppState& state, ViewHarness& ui, test::HttpsServer& server, const std::string& text) {
         server.on(test::REGEO_PATH, test::refusal_reply(text));
         query(state, ui);
         ASSERT_THAT(state.status_message, EndsWith(text));
     },
     "", 0},
    {"settings_message", 100'000,
     [](AppState& state, ViewHarness& ui, test::HttpsServer&, const std::string& text) {
         // Must be set before the frame, because the harness callback picks the view from it.
         state.show_settings = true;
         state.settings_message = "保存失败: " + text;
         ui.frame();
     },
     "保存失败: ", RED},
};

// Prints the name only; the parameter also holds a function object, which has no readable form.
void PrintTo(const LongTextCase& c, std::ostream* out) {
    *out << c.name;
}

class LongText : public test::NoProxyTestWithParam<LongTextCase> {
  protected:
    LongText() { state.saved_api_key = "test-key"; }

    test::HttpsServer server;
    Service service = server.service();
    AppState state;
    bool to_bottom = false;
    float scroll_max = 0.0f;
    ViewHarness ui{[this] {
        test::show_named_view(state, service);
        // Read inside the callback, while the panel is the current window. The toolkit works it
        // out from the content of the frame before, so it is right only from the second frame with
        // the text.
        scroll_max = ImGui::GetScrollMaxY();
        // Takes effect when the next frame begins, not in this one.
        if (to_bottom) ImGui::SetScrollY(scroll_max);
    }};
};

TEST_P(LongText, DrawsWithinTheIndexRangeAndScrollsToItsEnd) {
    const LongTextCase& c = GetParam();
    const std::string text = long_text(c.bytes);
    // A fatal failure inside place() returns only from that function; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(c.place(state, ui, server, text));
    // The table is built before any harness exists, so it stores 0 and the default colour is
    // looked up here.
    const ImU32 colour = c.colour != 0 ? c.colour : ui.text_colour();

    // A second frame with the text, so that scroll_max already counts it.
    ui.frame();
    EXPECT_LT(most_vertices_in_a_draw_list(), MAX_VERTICES);
    EXPECT_THAT(ui.drawn_in(colour), HasSubstr(ui.drawn_form(c.prefix + "起点北京市东城区")));
    // The end is far below the panel and must not be drawn yet.
    EXPECT_THAT(ui.drawn_in(colour), Not(HasSubstr(ui.drawn_form("ZZ终点"))));
    // The panel reaches down to the whole text's last line.
    const float text_height = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false,
                                                  ui.panel_inner_right() - ImGui::GetStyle().WindowPadding.x)
                                  .y;
    // The scroll range is the content height less the visible part, so it falls a little short of
    // the text height; the factor leaves room for that.
    EXPECT_GT(scroll_max, text_height * 0.9f);

    to_bottom = true;
    ui.frame();
    // The first of the two frames requests the scroll position and the second draws with it.
    ui.frame();
    EXPECT_LT(most_vertices_in_a_draw_list(), MAX_VERTICES);
    EXPECT_THAT(ui.drawn_in(colour), EndsWith(ui.drawn_form("ZZ终点")));
    // At the bottom the beginning has to be skipped in turn, or the vertices would add up again.
    EXPECT_THAT(ui.drawn_in(colour), Not(HasSubstr(ui.drawn_form("起点北京市"))));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongText, ::testing::ValuesIn(LONG_TEXT_CASES),
                         [](const ::testing::TestParamInfo<LongTextCase>& info) { return info.param.name; });

// A paste of a long text into an edit field: the field holds all of it and draws only what
// fits, within a draw list's 16-bit indices, also while the key field masks it.
struct LongFieldCase {
    const char* name;
    bool settings;
    test::ItemPath path;
    // A pointer to member lets one test body read whichever field the case names.
    std::string AppState::*field;
};

void PrintTo(const LongFieldCase& c, std::ostream* out) {
    *out << c.name;
}

const LongFieldCase LONG_FIELD_CASES[] = {
    {"longitude", false, {"##input_grid", "##longitude"}, &AppState::longitude_input},
    {"latitude", false, {"##input_grid", "##latitude"}, &AppState::latitude_input},
    {"masked_key", true, {"##api_key"}, &AppState::api_key_input},
};

class LongField : public ::testing::TestWithParam<LongFieldCase> {
  protected:
    AppState state;
    ViewHarness ui{[this] { test::show_named_view(state); }};
};

TEST_P(LongField, HoldsAPasteOfAnyLengthAndDrawsWithinTheIndexRange) {
    const LongFieldCase& c = GetParam();
    // Set before the first frame, so that the path of the case exists when the text is typed.
    state.show_settings = c.settings;
    const std::string text = long_text(100'000);
    ui.frame();
    ASSERT_TRUE(ui.type(c.path, text));
    // The whole paste is stored; no fixed buffer size cuts it.
    EXPECT_EQ(state.*c.field, text);
    // Draws the stored text once more after the paste, now as ordinary field content.
    ui.frame();
    EXPECT_LT(most_vertices_in_a_draw_list(), MAX_VERTICES);
}

INSTANTIATE_TEST_SUITE_P(Fields, LongField, ::testing::ValuesIn(LONG_FIELD_CASES),
                         [](const ::testing::TestParamInfo<LongFieldCase>& info) { return info.param.name; });

// The toolkit's own wrapped text against wrapped_text(), frame for frame.
class ShortText : public ::testing::TestWithParam<const char*> {
  protected:
    struct Drawn {
        std::vector<test::DrawnGlyph> glyphs;
        float next_item_y = 0.0f;
    };

    // Builds a new harness for each call, so neither drawing inherits a layout or scroll position
    // from the other.
    Drawn draw(bool by_toolkit) {
        const std::string text = GetParam();
        float next_item_y = 0.0f;
        ViewHarness ui{[&] {
            ImGui::TextUnformatted("before");
            ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.0f, 128.0f / 255.0f, 0.0f, 1.0f});
            if (by_toolkit) {
                // A wrap position of 0 means the right end of the window's content region.
                ImGui::PushTextWrapPos(0.0f);
                ImGui::TextUnformatted(text.data(), text.data() + text.size());
                ImGui::PopTextWrapPos();
            } else {
                wrapped_text(text);
            }
            ImGui::PopStyleColor();
            // Taken before the next item, so a difference in the height the text occupies shows
            // here even where the glyphs agree.
            next_item_y = ImGui::GetCursorPosY();
            ImGui::TextUnformatted("after");
        }};
        ui.frame();
        // Only the glyphs of this second frame are returned, when the window has been through one
        // layout.
        ui.frame();
        return {ui.glyphs(), next_item_y};
    }
};

TEST_P(ShortText, IsDrawnAsTheToolkitDrawsItWhole) {
    const Drawn expected = draw(true);
    const Drawn drawn = draw(false);
    // Compared exactly, without a tolerance: a rounding difference would already move the items
    // below.
    EXPECT_EQ(drawn.next_item_y, expected.next_item_y);
    // Must be fatal, because the loop indexes both lists with one count.
    ASSERT_EQ(drawn.glyphs.size(), expected.glyphs.size());
    for (std::size_t i = 0; i < drawn.glyphs.size(); ++i) {
        const test::DrawnGlyph& a = drawn.glyphs[i];
        const test::DrawnGlyph& b = expected.glyphs[i];
        EXPECT_EQ(a.codepoint, b.codepoint) << "glyph " << i;
        EXPECT_EQ(a.colour, b.colour) << "glyph " << i;
        EXPECT_TRUE(a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y)
            << "glyph " << i << " (U+" << std::hex << static_cast<unsigned>(a.codepoint) << ") at " << a.min.x
            << "," << a.min.y << " instead of " << b.min.x << "," << b.min.y;
    }
}

// Includes the cases where breaking is easiest to get wrong: an empty text, a lone or trailing
// newline, carriage returns, blanks around a break and a long run of x without a blank. Names use
// the index, because the texts themselves are not valid test names.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShortText,
    ::testing::Values(
        "北京市东城区东华门街道天安门",
        "北京市东城区东华门街道天安门北京市东城区东华门街道天安门北京市东城区东华门街道天安门"
        "北京市东城区东华门街道天安门",
        "word word word word word word word word word word word word word word word word word "
        "word word word word word word word word word word word word word word word word",
        "a.b,c;d!e?f\"g.a.b,c;d!e?f\"g.a.b,c;d!e?f\"g.a.b,c;d!e?f\"g.a.b,c;d!e?f\"g.a.b,c;d!e?f\"g."
        "a.b,c;d!e?f\"g.a.b,c;d!e?f\"g.",
        "first\nsecond\n\nfourth\n",
        "blanks at the break                                                                "
        "       \n   and a line that starts with blanks",
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
        "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx then words",
        "carriage\r\nreturns\r\n", "", "\n",
        "ab\ncdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab "
        "cdefghijklmnopqrstuvwxyz"),
    [](const ::testing::TestParamInfo<const char*>& info) { return "text_" + std::to_string(info.index); });

}  // namespace
}  // namespace geoquill

// The query view: its message line, the result block, the copy, the picker and the fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/app.hpp"
#include "app/query_view.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/service_replies.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs show_main_view in a harness that types, clicks and picks like a user, then compares the
// text of the frame with AppState and with the requests a local server received. A click is
// handled within a frame, and much of what is checked is whether its effect shows in that frame or
// from the next one. Lines drawn above the clicked item lag by a frame, while those below it do
// not. The glyph colour tells the address, in green, from the message in the default colour.
constexpr ImU32 GREEN = IM_COL32(0, 128, 0, 255);

class QueryView : public test::NoProxyTest {
  protected:
    // With a key set, a query can get past the key check and reach the server.
    QueryView() { state.saved_api_key = "test-key"; }

    // Types both coordinates and presses "查询"; the last frame is the one of the click.
    void query(const char* longitude, const char* latitude) {
        // The fields have to be laid out once before the harness can find them by path.
        ui.frame();
        ASSERT_TRUE(ui.type({"##input_grid", "##longitude"}, longitude));
        ASSERT_TRUE(ui.type({"##input_grid", "##latitude"}, latitude));
        ASSERT_TRUE(ui.click({"查询"}));
    }

    // The transcript's lines from the query button on.
    std::vector<std::string> below_button() const {
        std::vector<std::string> lines = ui.transcript_lines();
        auto button = std::find(lines.begin(), lines.end(), "[ 查询 ]");
        // Without the button the result is empty, so a comparison with expected lines fails
        // instead of reading past the end.
        return button == lines.end() ? std::vector<std::string>{}
                                     : std::vector<std::string>(button, lines.end());
    }

    test::HttpsServer server;
    Service service = server.service();
    AppState state;
    // Declared last because its callback uses the state and the service; it is therefore also
    // destroyed before them.
    ViewHarness ui{[this] { show_main_view(state, service); }};
};

TEST_F(QueryView, ClickWithEmptyFieldsShowsTheMessageInTheSameFrameInTheDefaultColour) {
    ui.frame();
    ASSERT_TRUE(ui.click({"查询"}));
    EXPECT_THAT(below_button(), ElementsAre("[ 查询 ]", "请输入经度和纬度"));
    // HasSubstr, since the labels and buttons share the default colour with the message.
    EXPECT_THAT(ui.drawn_in(ui.text_colour()), HasSubstr(ui.drawn_form("请输入经度和纬度")));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(QueryView, FoundAddressShowsBelowTheMessageInGreenInTheSameFrame) {
    const std::string address = "北京市东城区东华门街道天安门";
    server.on(test::REGEO_PATH, test::regeo_reply(address));
    query("116.4", "39.9");
    EXPECT_THAT(below_button(),
                ElementsAre("[ 查询 ]", "查询坐标: 116.400000,39.900000", "--------------------------------",
                            "查询结果: [ 复制 ]", address));
    // Equality, not a substring: nothing but the address may be green.
    EXPECT_EQ(ui.drawn_in(GREEN), ui.drawn_form(address));
    EXPECT_THAT(ui.drawn_in(ui.text_colour()), HasSubstr(ui.drawn_form("查询坐标: 116.400000,39.900000")));
}

TEST_F(QueryView, EmptyAddressLeavesTheResultBlockHidden) {
    server.on(test::REGEO_PATH, test::regeo_reply(""));
    query("116.4", "39.9");
    // The separator and the result heading with its copy button have to be gone too, not just the
    // address line.
    EXPECT_THAT(below_button(), ElementsAre("[ 查询 ]", "查询坐标: 116.400000,39.900000"));
}

// Texts from the service reach the window verbatim, never as format strings.
TEST_F(QueryView, MessageAndAddressAreShownVerbatim) {
    // Used as a format string, "%s" and "%n" would fetch arguments that nobody passed.
    server.on(test::REGEO_PATH, test::refusal_reply("%s%n 100%"));
    query("116.4", "39.9");
    ASSERT_THAT(state.status_message, HasSubstr("%s%n 100%"));
    EXPECT_THAT(below_button(), Contains(state.status_message));

    server.on(test::REGEO_PATH, test::regeo_reply("%d号 %s 路"));
    // The fields still hold both coordinates, so a click alone repeats the query with the new
    // reply.
    ASSERT_TRUE(ui.click({"查询"}));
    EXPECT_THAT(below_button(), Contains("%d号 %s 路"));
}

TEST_F(QueryView, LongAddressWrapsInsideThePanel) {
    std::string address;
    // Four times 18 characters give 72 without a blank, so the line has to break between Chinese
    // characters.
    for (int i = 0; i < 4; ++i) address += "北京市东城区东华门街道天安门广场东侧";
    server.on(test::REGEO_PATH, test::regeo_reply(address));
    query("116.4", "39.9");
    ui.frame();

    // The start values lie beyond what a panel reaches, so the first green glyph replaces them.
    float top = 1e9f, bottom = 0.0f, right = 0.0f;
    for (const test::DrawnGlyph& glyph : ui.glyphs()) {
        if (glyph.colour != GREEN) continue;
        top = std::min(top, glyph.min.y);
        bottom = std::max(bottom, glyph.max.y);
        right = std::max(right, glyph.max.x);
    }
    // Wrapping must not drop or clip a single character.
    EXPECT_EQ(ui.drawn_in(GREEN), ui.drawn_form(address));
    EXPECT_LE(right, ui.panel_inner_right());
    // A single line spans about one font height, so anything above 1.5 needs a second line.
    EXPECT_GT(bottom - top, 1.5f * ImGui::GetFontSize());  // more than one line
}

TEST_F(QueryView, CopyPutsExactlyTheAddressOnTheClipboardAndSaysSoFromTheNextFrame) {
    // The blanks and the tab show that the address is copied raw, neither trimmed nor taken from
    // the drawn text.
    const std::string address = "  北京市 东城区\t东华门街道  ";
    server.on(test::REGEO_PATH, test::regeo_reply(address));
    query("116.4", "39.9");

    ASSERT_TRUE(ui.click({"复制"}));
    EXPECT_THAT(ui.clipboard_writes(), ElementsAre(address));
    EXPECT_EQ(state.status_message, "已复制到剪贴板");
    // The message line lies above the button.
    EXPECT_THAT(ui.transcript_lines(), Contains("查询坐标: 116.400000,39.900000"));
    ui.frame();
    EXPECT_THAT(ui.transcript_lines(), Contains("已复制到剪贴板"));
    EXPECT_THAT(ui.transcript_lines(), Not(Contains("查询坐标: 116.400000,39.900000")));
    EXPECT_EQ(ui.drawn_in(GREEN), ui.drawn_form(address));

    ASSERT_TRUE(ui.click({"复制"}));
    // A second click writes again, even though the message already says that the text was copied.
    EXPECT_THAT(ui.clipboard_writes(), ElementsAre(address, address));
    EXPECT_EQ(state.status_message, "已复制到剪贴板");
}

TEST_F(QueryView, SystemChosenInThePickerIsTheOneTheNextQueryConvertsFrom) {
    server.on(test::CONVERT_PATH, test::convert_reply("116.406,39.901"));
    server.on(test::REGEO_PATH, test::regeo_reply("北京市"));
    ui.frame();
    // The choice must come before query(), which opens with a frame of its own and then types and
    // clicks.
    ASSERT_TRUE(ui.pick({"##input_grid", "##coord_system"}, "百度 (BD-09)"));
    query("116.4", "39.9");
    EXPECT_EQ(state.status_message, "坐标转换成功: 116.400000,39.900000 \u2192 116.406000,39.901000");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, test::CONVERT_PATH);
    EXPECT_THAT(test::query_value(requests[0], "coordsys"), ::testing::Optional(std::string("baidu")));
}

// Neither the blanks nor the letters are refused while typing. Checks belong to the click, so no
// message appears here.
TEST_F(QueryView, FieldsStoreWhatIsTypedUnchanged) {
    ui.frame();
    ASSERT_TRUE(ui.type({"##input_grid", "##longitude"}, "\u3000116.4 abc "));
    ASSERT_TRUE(ui.type({"##input_grid", "##latitude"}, " 39,9\u00a0"));
    EXPECT_EQ(state.longitude_input, "\u3000116.4 abc ");
    EXPECT_EQ(state.latitude_input, " 39,9\u00a0");
    EXPECT_TRUE(state.status_message.empty());
}

// Enter ends the edit; only a click on "查询" queries. With a key and two numbers a query would
// leave a message and reach the server.
TEST_F(QueryView, EnterInEitherFieldRunsNoQuery) {
    server.on(test::REGEO_PATH, test::regeo_reply("北京市"));
    ui.frame();
    for (const char* field : {"##longitude", "##latitude"}) {
        SCOPED_TRACE(field);
        // In the first round the latitude is still empty, and a query would leave the message
        // about missing input. In the second both fields hold numbers, so a query would reach the
        // server.
        ASSERT_TRUE(ui.type({"##input_grid", field}, "116.4"));
        ui.press_enter();
        EXPECT_THAT(state.status_message, IsEmpty());
        EXPECT_THAT(state.result_address, IsEmpty());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(QueryView, ClickClearsTheShownAddressAndTheCopyMessageFirst) {
    // Set directly, as if left by an earlier query. Both fields are empty, so the click fails its
    // first check and nothing may fill the address again.
    state.result_address = "北京市";
    state.status_message = "已复制到剪贴板";
    ui.frame();
    ASSERT_TRUE(ui.click({"查询"}));
    EXPECT_THAT(below_button(), ElementsAre("[ 查询 ]", "请输入经度和纬度"));
}

struct PickerCase {
    const char* entry;
    std::size_t index;
};

// GoogleTest finds this by its name and prints the entry instead of the bytes of the struct.
void PrintTo(const PickerCase& c, std::ostream* out) {
    *out << c.entry;
}

class Picker : public ::testing::TestWithParam<PickerCase> {};

constexpr std::array<PickerCase, 4> PICKER_CASES{{
    {"GPS (WGS-84)", 0},
    {"高德 (GCJ-02)", 1},  // the entry already selected
    {"百度 (BD-09)", 2},
    {"Mapbar", 3},
}};

// The shown text is taken before the menu runs, so a choice shows from the next frame.
TEST_P(Picker, ChoiceIsStoredAtOnceAndShownFromTheNextFrame) {
    AppState state;
    ViewHarness ui{[&] { show_main_view(state); }};
    ui.frame();
    ASSERT_TRUE(ui.pick({"##input_grid", "##coord_system"}, GetParam().entry));
    EXPECT_EQ(state.coord_system_index, GetParam().index);
    // The frame of the choice still shows the preset entry, while coord_system_index has already
    // changed.
    EXPECT_THAT(ui.transcript(), HasSubstr("{ 高德 (GCJ-02) }"));
    ui.frame();
    EXPECT_THAT(ui.transcript_lines(), Contains(std::string("| 坐标系: | { ") + GetParam().entry + " } |"));
}

// Test names allow no blanks or brackets, so the row number stands in for the entry's text.
INSTANTIATE_TEST_SUITE_P(EveryEntry, Picker, ::testing::ValuesIn(PICKER_CASES),
                         [](const auto& info) { return "row_" + std::to_string(info.param.index); });

TEST(PickerMenu, ListsTheFourSystemsInTableOrderWithTheCurrentOneSelected) {
    AppState state;
    state.coord_system_index = 2;
    ViewHarness ui{[&] { show_main_view(state); }};
    ui.frame();
    ASSERT_TRUE(ui.click({"##input_grid", "##coord_system"}));
    // A popup is measured on its first frame and drawn from the second.
    ui.frame();
    const std::vector<std::string> lines = ui.transcript_lines();
    const auto first = std::find(lines.begin(), lines.end(), "GPS (WGS-84)");
    ASSERT_NE(first, lines.end());
    // Compares up to the end of the transcript, so a fifth entry would fail too.
    EXPECT_THAT(std::vector<std::string>(first, lines.end()),
                ElementsAre("GPS (WGS-84)", "高德 (GCJ-02)", "百度 (BD-09)", "Mapbar"));

    const ImDrawData& data = *ImGui::GetDrawData();
    // The selected entry is recognised by the rectangle behind it, whose vertices carry this style
    // colour. Their lowest and highest y give its vertical extent.
    const ImU32 header = ImGui::GetColorU32(ImGuiCol_Header);
    float top = 1e9f, bottom = 0.0f;
    for (int list = 0; list < data.CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data.CmdLists[list]->VtxBuffer) {
            if (vertex.col != header) continue;
            top = std::min(top, vertex.pos.y);
            bottom = std::max(bottom, vertex.pos.y);
        }
    }
    // Takes the glyphs whose vertical middle lies inside that extent. If no rectangle was found,
    // top stays at 1e9 and bottom at 0, so no glyph matches and the comparison fails.
    const std::string highlighted = ui.drawn_where([&](const test::DrawnGlyph& glyph) {
        const float middle = (glyph.min.y + glyph.max.y) / 2.0f;
        return middle > top && middle < bottom;
    });
    EXPECT_EQ(highlighted, ui.drawn_form("百度 (BD-09)"));
}

}  // namespace
}  // namespace geoquill

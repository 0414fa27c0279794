// The built program under Xvfb: its window, its exit statuses, its log records and its Chinese
// text. Every case starts an X server of its own and a private copy of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/glyph_match.hpp"
#include "support/launch.hpp"
#include "support/mounts.hpp"
#include "support/paths.hpp"
#include "support/x_display.hpp"

namespace geoquill {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr const char* TITLE = "geoquill";
// The first of the program's font paths; the Linux build installs it (fonts-wqy-microhei).
constexpr const char* FONT_RECORD =
    "[info] [geoquill] 加载中文字体: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc\n";
constexpr auto LIMIT = 30s;

// Closes the window the way a window manager asks and expects the program to end cleanly.
void close_and_expect_success(XDisplay& display, Window window, Launched& program) {
    display.request_close(window);
    const auto status = program.wait_for_exit(LIMIT);
    ASSERT_TRUE(status.has_value()) << "still running after the close request";
    EXPECT_EQ(*status, 0) << program.stderr_text();
}

struct StartCase {
    const char* name;
    const char* resources;
    std::vector<std::string> arguments;
    int width, height;
};

const StartCase START_CASES[] = {
    {"plain", "", {}, 520, 480},
    {"arguments_are_ignored", "", {"--help", "-v", "config.json", "查询"}, 520, 480},
    {"scale_1_5", "Xft.dpi:\t144\n", {}, 780, 720},
    {"scale_2", "Xft.dpi:\t192\n", {}, 1040, 960},
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowStart : public testing::TestWithParam<StartCase> {};

TEST_P(WindowStart, OpensOneWindowWithTitleAndScaledSizeAndEndsWhenClosed) {
    const StartCase& c = GetParam();
    XDisplay display(c.resources);
    Launched program(EXECUTABLE, {.display = display.name(), .arguments = c.arguments});
    const auto window = display.wait_for_window(TITLE, LIMIT);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();

    EXPECT_EQ(display.viewable_windows().size(), 1u);
    EXPECT_EQ(display.net_wm_name(*window), TITLE);
    // What the .desktop file's StartupWMClass names.
    EXPECT_EQ(display.wm_class(*window), std::string("geoquill\0geoquill\0", 18));
    EXPECT_EQ(display.client_size(*window), std::make_pair(c.width, c.height));
    ASSERT_TRUE(display.wait_for_settled_picture(*window, LIMIT).has_value());
    close_and_expect_success(display, *window, program);
    // Without a filter only errors are written, and there are none. (Other libraries such as
    // Mesa may write lines of their own; a record has the logger's layout.)
    const std::string text = program.stderr_text();
    EXPECT_EQ(text.find("] ["), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowStart, testing::ValuesIn(START_CASES),
                         [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

struct NoDisplayCase {
    const char* name;
    std::optional<std::string> display;
    const char* glfw_error;
};

const NoDisplayCase NO_DISPLAY_CASES[] = {
    {"unset", std::nullopt, "X11: The DISPLAY environment variable is missing (GLFW error 65544)"},
    {"unreachable", ":65000", "X11: Failed to open display :65000 (GLFW error 65544)"},
};

void PrintTo(const NoDisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowNoDisplay : public testing::TestWithParam<NoDisplayCase> {};

TEST_P(WindowNoDisplay, StopsWithStatus101AfterTheShellsOwnRecord) {
    const NoDisplayCase& c = GetParam();
    Launched program(EXECUTABLE, {.display = c.display});
    const auto status = program.wait_for_exit(LIMIT);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 101);
    const std::string text = program.stderr_text();
    const std::string record = std::string("[error] [glfw] ") + c.glfw_error + "\n";
    const std::string fatal = std::string("启动应用失败: glfwInit: ") + c.glfw_error + "\n";
    const auto record_at = text.find(record);
    ASSERT_NE(record_at, std::string::npos) << text;
    ASSERT_NE(text.find(fatal), std::string::npos) << text;
    EXPECT_LT(record_at, text.find(fatal)) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowNoDisplay, testing::ValuesIn(NO_DISPLAY_CASES),
                         [](const testing::TestParamInfo<NoDisplayCase>& info) { return info.param.name; });

struct LogCase {
    const char* name;
    std::optional<std::string> filter;
    bool font_record;
};

const LogCase LOG_CASES[] = {
    {"no_filter", std::nullopt, false},
    {"empty_filter", "", false},
    {"info_everywhere", "info", true},
    {"info_for_the_program", "geoquill=info", true},
    {"info_for_another_target", "glfw=info", false},
};

void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowLog : public testing::TestWithParam<LogCase> {};

TEST_P(WindowLog, WritesTheFontRecordOnlyWhenTheFilterLetsItPass) {
    const LogCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(CHINESE_FONT));
    XDisplay display;
    LaunchOptions options{.display = display.name(), .environment = {{"GEOQUILL_LOG_STYLE", "never"}}};
    if (c.filter) options.environment.emplace_back("GEOQUILL_LOG", *c.filter);
    Launched program(EXECUTABLE, options);
    const auto window = display.wait_for_window(TITLE, LIMIT);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();
    ASSERT_TRUE(display.wait_for_settled_picture(*window, LIMIT).has_value());
    close_and_expect_success(display, *window, program);
    const std::string text = program.stderr_text();
    EXPECT_EQ(text.find(FONT_RECORD) != std::string::npos, c.font_record) << text;
    EXPECT_EQ(text.find("加载中文字体"), text.rfind("加载中文字体")) << "more than one font record:\n"
                                                                     << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowLog, testing::ValuesIn(LOG_CASES),
                         [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

struct TextCase {
    const char* name;
    const char* resources;
    float pixel_height;  // the body size at this scale
    bool hide_fonts;
};

const TextCase TEXT_CASES[] = {
    {"font_at_scale_1", "", 16.0f, false},
    {"font_at_scale_1_5", "Xft.dpi:\t144\n", 24.0f, false},
    // The control: the same search must fail when the program has no Chinese font.
    {"no_font", "", 16.0f, true},
};

// Characters of the first view's fixed texts: 配置, 经度:, 纬度:, 坐标系:, 高德 (GCJ-02), 查询.
constexpr unsigned FIRST_VIEW_CHARACTERS[] = {0x914D, 0x7F6E, 0x7ECF, 0x5EA6, 0x7EAC, 0x5750,
                                              0x6807, 0x7CFB, 0x9AD8, 0x5FB7, 0x67E5, 0x8BE2};
// Drawn glyphs score 0.85 to 1; other glyphs and '?' boxes stay near 0.5.
constexpr double FOUND = 0.75;

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class WindowText : public testing::TestWithParam<TextCase> {};

TEST_P(WindowText, DrawsTheChineseTextsWithTheChineseFont) {
    const TextCase& c = GetParam();
    if (c.hide_fonts) {
        if (auto why = private_mounts_unavailable()) GTEST_SKIP() << *why;
    }
    const GlyphFinder finder(CHINESE_FONT);
    ASSERT_TRUE(finder.loaded());
    XDisplay display(c.resources);
    Launched program(EXECUTABLE, {.display = display.name(), .hide_fonts = c.hide_fonts});
    const auto window = display.wait_for_window(TITLE, LIMIT);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();
    const auto picture = display.wait_for_settled_picture(*window, LIMIT);
    ASSERT_TRUE(picture.has_value());

    for (unsigned codepoint : FIRST_VIEW_CHARACTERS) {
        const double score = finder.best_match(*picture, codepoint, c.pixel_height);
        if (c.hide_fonts) {
            EXPECT_LT(score, FOUND) << std::hex << "U+" << codepoint;
        } else {
            EXPECT_GE(score, FOUND) << std::hex << "U+" << codepoint;
        }
    }
    if (HasFailure()) {
        const std::string path = std::string("/tmp/geoquill-window-text-") + c.name + ".ppm";
        picture->save_ppm(path);
        ADD_FAILURE() << "the capture is in " << path;
    }
    close_and_expect_success(display, *window, program);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowText, testing::ValuesIn(TEXT_CASES),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// Neither typed nor pasted text is among the fixed texts, so its glyphs must be loaded on demand.
TEST(WindowInput, DrawsTypedAndPastedCharactersWithTheirGlyphs) {
    const unsigned typed[] = {0x5317, 0x4EAC};   // 北京
    const unsigned pasted[] = {0x4E0A, 0x6D77};  // 上海
    const GlyphFinder finder(CHINESE_FONT);
    ASSERT_TRUE(finder.loaded());
    XDisplay display;
    ASSERT_TRUE(display.map_character_keys({std::begin(typed), std::end(typed)}));
    Launched program(EXECUTABLE, {.display = display.name()});
    const auto window = display.wait_for_window(TITLE, LIMIT);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();
    const auto first = display.wait_for_settled_picture(*window, LIMIT);
    ASSERT_TRUE(first.has_value());
    const auto field = first_text_field(*first);
    ASSERT_TRUE(field.has_value());
    auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        return run_command(arguments, display.name());
    };

    ASSERT_EQ(
        xdotool({"mousemove", std::to_string(field->first), std::to_string(field->second), "click", "1"}), 0);
    for (unsigned c : typed) {
        char name[16];
        std::snprintf(name, sizeof name, "U%04X", c);
        ASSERT_EQ(xdotool({"key", name}), 0);
    }
    // The keys stay down until the program asked for the clipboard: a press and release that
    // arrive within one frame would not reach the toolkit as a press.
    display.own_clipboard("上海");
    ASSERT_EQ(xdotool({"keydown", "ctrl+v"}), 0);
    EXPECT_TRUE(display.serve_clipboard(LIMIT)) << "the program never asked for the clipboard";
    ASSERT_EQ(xdotool({"keyup", "ctrl+v"}), 0);
    // Enter ends the edit, so that no caret stands over the last character.
    ASSERT_EQ(xdotool({"key", "Return"}), 0);

    const auto shown = display.wait_for_settled_picture(*window, LIMIT);
    ASSERT_TRUE(shown.has_value());
    for (const auto* characters : {&typed, &pasted}) {
        for (unsigned c : *characters) {
            EXPECT_LT(finder.best_match(*first, c, 16.0f), FOUND) << std::hex << "U+" << c << " before";
            EXPECT_GE(finder.best_match(*shown, c, 16.0f), FOUND) << std::hex << "U+" << c;
        }
    }
    if (HasFailure()) {
        shown->save_ppm("/tmp/geoquill-window-input.ppm");
        ADD_FAILURE() << "the capture is in /tmp/geoquill-window-input.ppm";
    }
    close_and_expect_success(display, *window, program);
}

}  // namespace
}  // namespace geoquill

// The two views through the real input path: a copy of the built program on an Xvfb server of
// its own, driven with X pointer clicks and key presses (xdotool), its texts read off the screen
// by glyph matching. Widgets are found by their labels on screen, not by pixel constants.
//
// Requests of a query go to an HTTP proxy on 127.0.0.1 whose port is bound but never listens, so
// they fail at once without leaving the machine.
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.hpp"
#include "support/glyph_match.hpp"
#include "support/launch.hpp"
#include "support/paths.hpp"
#include "support/window_driver.hpp"
#include "support/x_display.hpp"

namespace geoquill {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr const char* TITLE = "geoquill";
constexpr auto LIMIT = 20s;

constexpr const char* NO_KEY = "请先在配置页面设置高德地图 API Key";
constexpr const char* REGEO_FAILED = "地址查询失败: 网络请求失败: ";
constexpr const char* CONVERT_FAILED = "坐标转换失败: 网络请求失败: ";

// A TCP port on 127.0.0.1 that is bound, so nobody else gets it, but refuses every connection.
class ClosedPort {
  public:
    ClosedPort() {
        socket_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        if (socket_ >= 0) close(socket_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }

  private:
    int socket_ = -1;
    int port_ = 0;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The colour of a text: its brightest pixel within the match, on the dark panel.
std::array<int, 3> text_colour(const Capture& picture, const TextMatch& match) {
    std::uint32_t brightest = 0;
    float most = -1.0f;
    for (int y = match.top; y < match.bottom; ++y) {
        for (int x = match.left; x < match.right; ++x) {
            if (picture.luminance(x, y) > most) {
                most = picture.luminance(x, y);
                brightest = picture.rgb[static_cast<std::size_t>(y) * picture.width + x];
            }
        }
    }
    return {static_cast<int>((brightest >> 16) & 0xFF), static_cast<int>((brightest >> 8) & 0xFF),
            static_cast<int>(brightest & 0xFF)};
}

// One program on one X server, driven through its window.
class Flow : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(finder_.loaded()) << CHINESE_FONT;
        ASSERT_NE(proxy_.port(), 0);
    }

    void TearDown() override {
        if (HasFailure() && driver_) {
            const auto* info = testing::UnitTest::GetInstance()->current_test_info();
            std::string name = std::string(info->test_suite_name()) + "-" + info->name();
            for (char& c : name) {
                if (c == '/') c = '-';
            }
            ADD_FAILURE() << driver_->save_picture(name);
        }
    }

    // Every proxy variable that could send the requests elsewhere is taken from the test's
    // environment; REQUEST_METHOD would make the program ignore the proxy.
    LaunchOptions options(std::vector<std::pair<std::string, std::string>> files = {}) const {
        return {.display = display_.name(),
                .environment = {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy_.port())}},
                .unset = {PROXY_VARIABLES.begin(), PROXY_VARIABLES.end()},
                .files = std::move(files)};
    }

    void start(const LaunchOptions& launch) {
        program_.emplace(EXECUTABLE, launch);
        ASSERT_NO_FATAL_FAILURE(attach());
    }

    void start_again() {
        program_->start_again();
        ASSERT_NO_FATAL_FAILURE(attach());
    }

    void attach() {
        const auto window = display_.wait_for_window(TITLE, LIMIT);
        ASSERT_TRUE(window.has_value()) << program_->stderr_text();
        window_ = *window;
        driver_.emplace(display_, window_, finder_);
        ASSERT_TRUE(driver_->settle(LIMIT));
    }

    void close_window() {
        display_.request_close(window_);
        const auto status = program_->wait_for_exit(LIMIT);
        ASSERT_TRUE(status.has_value()) << "still running after the close request";
        ASSERT_EQ(*status, 0) << program_->stderr_text();
    }

    // Clicks the text as drawn on the picture taken last.
    void click_text(const char* text) {
        const TextMatch match = driver_->find(text);
        ASSERT_GE(match.score, TEXT_FOUND) << '"' << text << "\" not on screen";
        ASSERT_TRUE(driver_->click(match));
    }

    // Clicks into the text field in the row of `label` and types `text`, then waits until the
    // field shows `shown` (the text itself, or the mask of a masked field).
    void type_into_field(const char* label, const std::string& text, const std::string& shown) {
        ASSERT_TRUE(driver_->settle(LIMIT));
        const auto field = first_text_field(driver_->picture());
        ASSERT_TRUE(field.has_value()) << "no text field on screen";
        int y = field->second;
        if (label != nullptr) {
            const TextMatch row = driver_->find(label);
            ASSERT_GE(row.score, TEXT_FOUND) << '"' << label << "\" not on screen";
            y = row.centre_y();
        }
        ASSERT_TRUE(driver_->click(field->first, y));
        ASSERT_TRUE(driver_->type(text));
        const TextMatch typed = driver_->wait_for(shown, LIMIT);
        ASSERT_GE(typed.score, TEXT_FOUND) << '"' << shown << "\" never showed in the field";
    }

    void type_coordinates(const std::string& longitude, const std::string& latitude) {
        ASSERT_NO_FATAL_FAILURE(type_into_field("经度:", longitude, longitude));
        ASSERT_NO_FATAL_FAILURE(type_into_field("纬度:", latitude, latitude));
    }

    void query() {
        ASSERT_TRUE(driver_->settle(LIMIT));
        ASSERT_NO_FATAL_FAILURE(click_text("查询"));
    }

    // Waits until `text` shows; a fatal failure when it never does.
    void await_text(const char* text, TextMatch* found = nullptr) {
        const TextMatch match = driver_->wait_for(text, LIMIT);
        ASSERT_GE(match.score, TEXT_FOUND) << '"' << text << "\" never showed";
        if (found != nullptr) *found = match;
    }

    // On the picture taken last, which already shows the outcome that was waited for.
    void expect_not_shown(const char* text) {
        EXPECT_LT(driver_->find(text).score, TEXT_FOUND) << '"' << text << "\" is shown";
    }

    GlyphFinder finder_{CHINESE_FONT};
    ClosedPort proxy_;
    XDisplay display_;
    std::optional<Launched> program_;
    Window window_ = 0;
    std::optional<WindowDriver> driver_;
};

struct QueryCase {
    const char* name;
    const char* longitude;
    const char* latitude;
    const char* shown;
    std::vector<const char*> not_shown;
};

// Without a key: only the message of the first failing check shows, so each one proves what the
// typed text was when the query read it.
const QueryCase QUERY_CASES[] = {
    {"numbers_without_key", "116.4", "39.9", NO_KEY, {"经度格式错误", "纬度格式错误", REGEO_FAILED}},
    {"letters_in_longitude", "116.4abc", "39.9", "经度格式错误", {NO_KEY, "纬度格式错误"}},
    {"comma_in_latitude", "116.4", "39,9", "纬度格式错误", {NO_KEY, "经度格式错误"}},
};

void PrintTo(const QueryCase& c, std::ostream* out) {
    *out << c.name;
}

class FlowQuery : public Flow, public testing::WithParamInterface<QueryCase> {};

TEST_P(FlowQuery, TypedCoordinatesReachTheQueryAndItsMessageShows) {
    const QueryCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(options()));
    ASSERT_FALSE(std::filesystem::exists(program_->folder() / "config.json"));

    ASSERT_NO_FATAL_FAILURE(type_coordinates(c.longitude, c.latitude));
    ASSERT_NO_FATAL_FAILURE(query());
    ASSERT_NO_FATAL_FAILURE(await_text(c.shown));
    for (const char* other : c.not_shown) expect_not_shown(other);
    ASSERT_NO_FATAL_FAILURE(close_window());
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowQuery, testing::ValuesIn(QUERY_CASES),
                         [](const testing::TestParamInfo<QueryCase>& info) { return info.param.name; });

using FlowSettings = Flow;

// The key is typed with spaces around it: the file holds it trimmed.
TEST_F(FlowSettings, SavedKeyIsWrittenBesideTheProgramAndPassesTheKeyCheckAfterARestart) {
    const std::string key = "abc123XYZ";
    const std::string typed = " " + key + " ";
    ASSERT_NO_FATAL_FAILURE(start(options()));

    ASSERT_NO_FATAL_FAILURE(click_text("配置"));
    ASSERT_NO_FATAL_FAILURE(await_text("高德地图 API Key:"));
    ASSERT_NO_FATAL_FAILURE(type_into_field(nullptr, typed, std::string(typed.size(), '*')));
    expect_not_shown(key.c_str());
    ASSERT_TRUE(driver_->settle(LIMIT));
    ASSERT_NO_FATAL_FAILURE(click_text("保存"));
    TextMatch saved;
    ASSERT_NO_FATAL_FAILURE(await_text("保存成功", &saved));
    const auto [red, green, blue] = text_colour(driver_->picture(), saved);
    EXPECT_GT(green, 2 * red) << "not green: " << red << ", " << green << ", " << blue;
    EXPECT_GT(green, 2 * blue) << "not green: " << red << ", " << green << ", " << blue;
    ASSERT_NO_FATAL_FAILURE(close_window());

    EXPECT_EQ(file_text(program_->folder() / "config.json"), "{\n  \"api_key\": \"" + key + "\"\n}");

    ASSERT_NO_FATAL_FAILURE(start_again());
    ASSERT_NO_FATAL_FAILURE(type_coordinates("116.4", "39.9"));
    ASSERT_NO_FATAL_FAILURE(query());
    // The GCJ-02 row asks for the address at once; that request is what fails.
    ASSERT_NO_FATAL_FAILURE(await_text(REGEO_FAILED));
    expect_not_shown(NO_KEY);
    ASSERT_NO_FATAL_FAILURE(close_window());
}

using FlowPicker = Flow;

TEST_F(FlowPicker, MenuOpensOnTheClickAndTheChosenRowIsShownAndQueried) {
    ASSERT_NO_FATAL_FAILURE(start(options({{"config.json", "{\"api_key\": \"abc123XYZ\"}"}})));
    const TextMatch picker = driver_->find("高德 (GCJ-02)");
    ASSERT_GE(picker.score, TEXT_FOUND) << "the picker does not show the GCJ-02 row";
    ASSERT_LT(driver_->find("Mapbar").score, TEXT_FOUND) << "the menu is open before the click";

    ASSERT_TRUE(driver_->click(picker));
    // Nothing else happens after the click: the menu must be drawn without further input.
    const TextMatch entry = driver_->wait_for("Mapbar", LIMIT);
    ASSERT_GE(entry.score, TEXT_FOUND) << "the menu never showed its entries";
    ASSERT_GE(driver_->find("GPS (WGS-84)").score, TEXT_FOUND) << "the menu lacks its first entry";

    ASSERT_TRUE(driver_->click(entry));
    // The menu closes and the picker itself shows the chosen label where the old one stood.
    const bool chosen = driver_->wait_until(
        [&] {
            const TextMatch shown = driver_->find("Mapbar");
            return shown.score >= TEXT_FOUND && shown.start_x == picker.start_x &&
                   shown.baseline == picker.baseline && driver_->find("GPS (WGS-84)").score < TEXT_FOUND;
        },
        LIMIT);
    ASSERT_TRUE(chosen) << "the picker never showed \"Mapbar\" in place of the menu";
    expect_not_shown("高德 (GCJ-02)");

    // Any row but GCJ-02 converts first, so the failing request is now the conversion.
    ASSERT_NO_FATAL_FAILURE(type_coordinates("116.4", "39.9"));
    ASSERT_NO_FATAL_FAILURE(query());
    ASSERT_NO_FATAL_FAILURE(await_text(CONVERT_FAILED));
    expect_not_shown(REGEO_FAILED);
    ASSERT_NO_FATAL_FAILURE(close_window());
}

// Key events made by the X server as if typed (XTest), on a connection of the test's own. XTest
// comes with xdotool; its library is loaded here, as no header for it is installed.
class FakeKeys {
  public:
    explicit FakeKeys(const std::string& display_name)
        : library_(dlopen("libXtst.so.6", RTLD_NOW)), display_(XOpenDisplay(display_name.c_str())) {
        if (library_ != nullptr) fake_ = reinterpret_cast<FakeKeyEvent>(dlsym(library_, "XTestFakeKeyEvent"));
    }
    ~FakeKeys() {
        if (display_ != nullptr) XCloseDisplay(display_);
        if (library_ != nullptr) dlclose(library_);
    }
    FakeKeys(const FakeKeys&) = delete;
    FakeKeys& operator=(const FakeKeys&) = delete;

    bool ready() const { return fake_ != nullptr && display_ != nullptr; }
    Display* display() const { return display_; }
    // The server makes the event `delay` ms after the one before.
    void send(KeySym keysym, bool press, unsigned long delay = 0) {
        fake_(display_, XKeysymToKeycode(display_, keysym), press ? True : False, delay);
    }

  private:
    using FakeKeyEvent = int (*)(Display*, unsigned, Bool, unsigned long);
    void* library_;
    Display* display_;
    FakeKeyEvent fake_ = nullptr;
};

// Taps `keysym` `count` times into `window` while its program is stopped, so that every press and
// release waits in the program's connection and the program takes them all between two of its
// frames. Each event is made 1 ms after the one before, as no two real taps share a time stamp
// (GLFW takes a second press with the time stamp of the first for the input method's duplicate).
testing::AssertionResult tap_in_one_batch(const std::string& display_name, Window window, KeySym keysym,
                                          int count) {
    FakeKeys keys(display_name);
    if (!keys.ready()) return testing::AssertionFailure() << "no XTest or no display";
    Display* display = keys.display();
    pid_t program = 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && items == 1) program = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    if (program <= 0) return testing::AssertionFailure() << "the window names no program id";

    // The server sends the window's key events to this connection too: once all are here, all
    // are queued for the program.
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
    XSync(display, False);
    kill(program, SIGSTOP);
    for (int i = 0; i < count; ++i) {
        keys.send(keysym, true, 1);
        keys.send(keysym, false, 1);
    }
    XSync(display, False);
    int seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + LIMIT;
    while (seen < 2 * count && std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress || event.type == KeyRelease) ++seen;
    }
    kill(program, SIGCONT);
    if (seen < 2 * count) {
        return testing::AssertionFailure() << "only " << seen << " key events reached the window";
    }
    return testing::AssertionSuccess();
}

using FlowKeys = Flow;

// A point of the query view below every item.
constexpr int EMPTY_PANEL_X = 260;
constexpr int EMPTY_PANEL_Y = 400;

// ImGui sees the keys once per frame: a tap whose press and release come between two frames
// must still act, and each one once.
TEST_F(FlowKeys, FiveBackSpaceTapsSentAtOnceDeleteFiveCharacters) {
    ASSERT_NO_FATAL_FAILURE(start(options()));
    ASSERT_NO_FATAL_FAILURE(type_into_field("经度:", "116.4abcde", "116.4abcde"));
    ASSERT_TRUE(driver_->settle(LIMIT));
    ASSERT_TRUE(tap_in_one_batch(display_.name(), window_, XK_BackSpace, 5));
    const auto five_deleted = [&] {
        return driver_->find("116.4").score >= TEXT_FOUND && driver_->find("116.4a").score < TEXT_FOUND;
    };
    ASSERT_TRUE(driver_->wait_until(five_deleted, LIMIT)) << "the field never showed \"116.4\" alone";
    // Nothing more is deleted later on. A click on the empty panel takes the caret away, whose bar
    // beside the last digit would blur the match; what the field holds stays.
    ASSERT_TRUE(driver_->settle(LIMIT));
    ASSERT_TRUE(driver_->click(EMPTY_PANEL_X, EMPTY_PANEL_Y));
    EXPECT_TRUE(driver_->wait_until(five_deleted, LIMIT)) << "the field no longer shows \"116.4\"";
    ASSERT_NO_FATAL_FAILURE(close_window());
}

}  // namespace
}  // namespace geoquill

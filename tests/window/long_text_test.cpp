// A long address from a local HTTPS server in the real window: drawn by the real renderer without
// passing a draw list's 16-bit indices, copied whole to the X clipboard, and the window closes
// with exit status 0.
#include <gtest/gtest.h>
// After gtest: Xlib's None macro would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "support/environment.hpp"
#include "support/glyph_match.hpp"
#include "support/https_server.hpp"
#include "support/launch.hpp"
#include "support/paths.hpp"
#include "support/window_driver.hpp"
#include "support/x_display.hpp"

namespace geoquill {
namespace {

using namespace std::chrono_literals;
using namespace test;

constexpr const char* SERVED_PROGRAM = GEOQUILL_SERVED_PROGRAM;
// Applies to each wait separately, not to the test as a whole.
constexpr auto LIMIT = 30s;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "终点" has six bytes, four of
// them continuations, so it counts as 2. The input must be valid UTF-8.
std::size_t characters(const std::string& utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

// 50,000 characters, Chinese, digits and blanks, with a tail of its own.
std::string long_address() {
    const std::string tail = "ZZ终点";
    // The piece has 16 characters and the tail 4, so 3,124 pieces give 49,984, twelve 'x' fill up
    // to 49,996, and the tail ends the text at exactly 50,000.
    const std::string piece = "北京市东城区东华门街道 12号 ";
    std::string text;
    while (characters(text) + characters(piece) + characters(tail) <= 50'000) text += piece;
    while (characters(text) + characters(tail) < 50'000) text += 'x';
    return text + tail;
}

// The CLIPBOARD selection as UTF-8, asked for the way a pasting program asks.
std::optional<std::string> read_clipboard(const std::string& display_name, std::chrono::seconds limit) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    // Never mapped; it serves as the requestor whose property receives the owner's answer.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "GEOQUILL_TEST_PASTE", False);
    // The request is asynchronous: the selection's owner writes the property, and a
    // SelectionNotify event then tells this window.
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // XNextEvent() blocks when no event is queued, which would defeat the deadline, so the
        // queue is polled first.
        if (XPending(display) == 0) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) continue;
        // No property means that the selection has no owner or could not be converted, so the
        // result stays empty.
        if (event.xselection.property == None) break;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Lengths count 32-bit units: room for far more than the text.
        if (XGetWindowProperty(display, window, property, 0, 1 << 22, True, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            data != nullptr) {
            // With format 8 the item count is in bytes. A partial read or a reply of another type,
            // such as an INCR announcement for piecewise transfer, is not accepted as text.
            if (type == utf8 && format == 8 && after == 0) text.emplace(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
        // The first answer settles the matter, usable or not.
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return text;
}

// The program starts with no proxy variable, like the server it asks.
class WindowLongText : public test::NoProxyTest {};

TEST_F(WindowLongText, AddressOf50000CharactersIsDrawnAndCopiedWhole) {
    GlyphFinder finder{CHINESE_FONT};
    ASSERT_TRUE(finder.loaded()) << CHINESE_FONT;
    const std::string address = long_address();
    ASSERT_EQ(characters(address), 50'000u);
    test::HttpsServer server;
    // The reply must be in place before the launch, because the program runs its query before the
    // first frame. The address can go into the JSON unescaped: it holds no quotes, backslashes or
    // control characters.
    server.on("/v3/geocode/regeo",
              test::json_reply(
                  R"({"status":"1","info":"OK","infocode":"10000","regeocode":{"formatted_address":")" +
                  address + R"("}})"));
    const Service service = server.service();
    XDisplay display;
    // Declared after the server and the display, so it is destroyed before them: if an assertion
    // returns early, the program is killed while both still exist.
    Launched program(SERVED_PROGRAM,
                     {.display = display.name(), .arguments = {service.origin, service.http.roots_pem}});
    const auto window = display.wait_for_window("geoquill", LIMIT);
    ASSERT_TRUE(window.has_value()) << program.stderr_text();
    WindowDriver driver(display, *window, finder);
    ASSERT_TRUE(driver.settle(LIMIT)) << program.stderr_text();
    // The single query must have led to exactly one request.
    ASSERT_EQ(server.requests().size(), 1u);

    ASSERT_GE(driver.wait_for("查询结果:", LIMIT).score, TEXT_FOUND) << driver.save_picture("long-address");
    EXPECT_GE(driver.find("北京市东城区东华门街道").score, TEXT_FOUND) << driver.save_picture("long-address");
    const TextMatch copy = driver.find("复制");
    // An assertion rather than an expectation, since the click below needs a real match for its
    // position.
    ASSERT_GE(copy.score, TEXT_FOUND) << driver.save_picture("long-address");
    ASSERT_TRUE(driver.click(copy));
    // Waiting for the program's message keeps the clipboard from being read before the click has
    // been handled.
    ASSERT_GE(driver.wait_for("已复制到剪贴板", LIMIT).score, TEXT_FOUND)
        << driver.save_picture("long-address");

    // The program must still be running here: X keeps no copy of a selection, and its owner
    // supplies the text on request.
    const std::optional<std::string> pasted = read_clipboard(display.name(), LIMIT);
    ASSERT_TRUE(pasted.has_value()) << "the clipboard gave no UTF-8 text";
    EXPECT_EQ(characters(*pasted), 50'000u);
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes instead of two texts of
    // 50,000 characters.
    EXPECT_TRUE(*pasted == address) << "the clipboard holds " << pasted->size() << " bytes, not the "
                                    << address.size() << " of the address";

    // Exit status 0 is expected only for an orderly close; a crash by signal would show as 128 or
    // more.
    display.request_close(*window);
    const auto status = program.wait_for_exit(LIMIT);
    ASSERT_TRUE(status.has_value()) << "still running after the close request";
    EXPECT_EQ(*status, 0) << program.stderr_text();
}

}  // namespace
}  // namespace geoquill

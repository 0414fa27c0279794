/*
 * Ties together screen captures, glyph matching and xdotool to operate one window. Captures
 * replace picture_, and find(), picture() and save_picture() work on that last one, so settle() or
 * a wait must come first. Input calls take no new picture, so wait again after them before looking
 * for their effect.
 */
#include "support/window_driver.hpp"

#include <thread>
#include <vector>

#include "support/launch.hpp"

namespace geoquill::test {

WindowDriver::WindowDriver(XDisplay& display, Window window, const GlyphFinder& finder)
    : display_(display), window_(window), finder_(finder) {}

bool WindowDriver::settle(std::chrono::seconds limit) {
    auto settled = display_.wait_for_settled_picture(window_, limit);
    // On a timeout the earlier picture_ stays as it was.
    if (!settled) return false;
    picture_ = std::move(*settled);
    return true;
}

TextMatch WindowDriver::find(std::string_view text) const {
    return finder_.find_text(picture_, text, BODY_PIXELS);
}

bool WindowDriver::wait_until(const std::function<bool()>& shown, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        picture_ = display_.capture(window_);
        // Checked after the capture and before the deadline, so shown runs at least once even with
        // a limit of zero, and it can use find() on the new picture.
        if (shown()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TextMatch WindowDriver::wait_for(std::string_view text, std::chrono::seconds limit) {
    TextMatch match;
    // The lambda keeps every attempt in match, so after a timeout the caller still gets the last
    // score.
    wait_until([&] { return (match = find(text)).score >= TEXT_FOUND; }, limit);
    return match;
}

bool WindowDriver::click(int x, int y) {
    return xdotool({"mousemove", "--window", std::to_string(window_), std::to_string(x), std::to_string(y),
                    "click", "1"}) == 0;
}

bool WindowDriver::type(std::string_view text) {
    // The "--" ends the options, so text such as "-5" is typed and not parsed.
    return xdotool({"type", "--", std::string(text)}) == 0;
}

int WindowDriver::xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return run_command(arguments, display_.name());
}

std::string WindowDriver::save_picture(const std::string& name) const {
    const std::string path = "/tmp/geoquill-" + name + ".ppm";
    picture_.save_ppm(path);
    return "the picture is in " + path;
}

}  // namespace geoquill::test

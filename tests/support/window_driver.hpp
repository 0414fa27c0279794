// Drives a running program's window the way a user does and reads what it shows:
//   - real X input through xdotool: pointer moves and clicks in window coordinates, typed text
//   - texts found on screen by glyph matching (glyph_match.hpp), waited for until they show
//   - the picture looked at last, kept to be saved when a check fails
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "support/glyph_match.hpp"
#include "support/x_display.hpp"

namespace geoquill::test {

// A line whose every glyph scores at least this is drawn: a drawn line scores 0.99 and more,
// a line that differs in one character well below 0.6.
inline constexpr double TEXT_FOUND = 0.9;
// The body text at a content scale of 1.
inline constexpr float BODY_PIXELS = 16.0f;

class WindowDriver {
  public:
    WindowDriver(XDisplay& display, Window window, const GlyphFinder& finder);

    // Waits for a picture that no longer changes; false after `limit`.
    bool settle(std::chrono::seconds limit);
    // The text's best place on the picture taken last.
    TextMatch find(std::string_view text) const;
    // Captures again and again until `text` shows; the match on the last picture, which scores
    // below TEXT_FOUND when `limit` passed first.
    TextMatch wait_for(std::string_view text, std::chrono::seconds limit);
    // Captures again and again until `shown` holds for the picture; false after `limit`.
    bool wait_until(const std::function<bool()>& shown, std::chrono::seconds limit);

    // Moves the pointer to (x, y) of the window and clicks the left button there.
    bool click(int x, int y);
    bool click(const TextMatch& match) { return click(match.centre_x(), match.centre_y()); }
    // Types ASCII text into whatever has the keyboard focus.
    bool type(std::string_view text);

    const Capture& picture() const { return picture_; }
    // Saves the picture taken last under /tmp and says where, for a failure's message.
    std::string save_picture(const std::string& name) const;

  private:
    int xdotool(std::vector<std::string> arguments);

    XDisplay& display_;
    Window window_;
    const GlyphFinder& finder_;
    Capture picture_;
};

}  // namespace geoquill::test

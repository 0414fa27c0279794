// An Xvfb server of the test's own and an Xlib connection to it.
//   - XDisplay: starts Xvfb on a free display number (-displayfd), optionally with X resources
//     such as "Xft.dpi: 144" in the root window's resource database, and stops it at the end
//   - finding a top-level window by its title, its names and client size
//   - the window manager's close request (WM_DELETE_WINDOW); no window manager runs
//   - the clipboard, owned and served by the test
//   - screen captures of a window, and where the first text field lies in one
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace geoquill::test {

struct Capture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row

    float luminance(int x, int y) const;
    bool operator==(const Capture&) const = default;
    // Written as a binary PPM, to look at a failure.
    void save_ppm(const std::string& path) const;
};

// The middle of the top-most text field: ImGui draws the fields (and the picker) in the frame
// colour, the one that covers the most pixels after the background.
std::optional<std::pair<int, int>> first_text_field(const Capture& capture);

class XDisplay {
  public:
    // `resources` goes to the RESOURCE_MANAGER property, as `xrdb -merge` would put it.
    explicit XDisplay(const std::string& resources = "");
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

    // A viewable top-level window whose WM_NAME is `title`, within `limit`.
    std::optional<Window> wait_for_window(const std::string& title, std::chrono::seconds limit);
    // Every viewable top-level window.
    std::vector<Window> viewable_windows();

    std::string wm_name(Window window);
    std::string net_wm_name(Window window);  // the UTF-8 title
    std::string wm_class(Window window);     // instance and class, each ended by a zero byte
    std::pair<int, int> client_size(Window window);

    void request_close(Window window);

    // Gives each Unicode character a key of its own in the keyboard map, so that "U<hex>" key
    // names can be typed without remapping keys on the fly (xdotool's way for unmapped
    // characters races with the program's reading of the map). Before the program starts.
    bool map_character_keys(const std::vector<unsigned>& codepoints);

    // Takes the CLIPBOARD selection with `text`; serve_clipboard() answers the requests for it.
    void own_clipboard(const std::string& text);
    // Answers requests for the clipboard until one asked for its text; false after `limit`.
    bool serve_clipboard(std::chrono::seconds limit);

    Capture capture(Window window);
    // A capture that no longer changes and is not one flat colour: the first frames are drawn.
    std::optional<Capture> wait_for_settled_picture(Window window, std::chrono::seconds limit);

  private:
    std::string property_text(Window window, const char* property, const char* type);

    pid_t server_ = -1;
    std::string name_;
    Display* connection_ = nullptr;
    Window clipboard_owner_ = 0;
    std::string clipboard_text_;
};

}  // namespace geoquill::test

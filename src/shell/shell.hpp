// The window shell: GLFW window, OpenGL 3 context and the ImGui backends, driving an application
// given as plain callbacks.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace geoquill {

struct WindowOptions {
    std::string title;
    float inner_width = 0;   // logical pixels
    float inner_height = 0;  // logical pixels
};

// The application as the shell sees it; the shell keeps these, and whatever they hold, until the
// window is closed.
struct ShellCallbacks {
    // Lays out one frame in the current ImGui context.
    std::function<void()> show_frame;
    // Appends the changing texts the next frame may draw, so that their glyphs are loaded first.
    // May be empty.
    std::function<void(std::string&)> visible_text;
};

// Called once, after the window, its context and the ImGui context exist, before the first frame.
using CreateApp = std::function<ShellCallbacks()>;

// Runs the event loop on the calling thread until the window is closed; an error carries the
// shell's diagnostic description.
std::expected<void, std::string> run_shell(std::string_view app_name, const WindowOptions& options,
                                           const CreateApp& create);

}  // namespace geoquill

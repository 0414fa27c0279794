// The window shell: GLFW window, OpenGL 3 context and the ImGui backends, driving an App.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace geoquill {

struct WindowOptions {
    std::string title;
    float inner_width = 0;   // logical pixels
    float inner_height = 0;  // logical pixels
};

// The application object the shell owns while the window is open.
class App {
public:
    virtual ~App() = default;
    // Lays out one frame in the current ImGui context.
    virtual void update() = 0;
    // Appends the changing texts the next frame may draw, so that their glyphs are loaded first.
    virtual void visible_text(std::string& out) const { (void)out; }
};

// Called once, after the window, its context and the ImGui context exist, before the first frame.
using CreateApp = std::function<std::unique_ptr<App>()>;

// Runs the event loop on the calling thread until the window is closed; an error carries the
// shell's diagnostic description.
std::expected<void, std::string> run_shell(std::string_view app_name, const WindowOptions& options,
                                           const CreateApp& create);

}  // namespace geoquill

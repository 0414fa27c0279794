// The window shell: one GLFW window with an OpenGL 3 context, ImGui's GLFW and OpenGL3
// backends, and an event loop that sleeps while nothing changes.
//
//   - GLFW errors and the failure notation
//   - the resources of a run, released in reverse order
//   - the GLFW and OpenGL steps of a frame (the frame's layout is in shell_frame.cpp)
//   - when to sleep: the caret's blink
//   - one frame, drawn and presented
//   - run_shell(): set-up, the loop and when it sleeps
#include "shell/shell.hpp"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/log.hpp"
#include "shell/fonts.hpp"
#include "shell/key_queue.hpp"
#include "shell/shell_frame.hpp"
#include "shell/wake.hpp"

namespace geoquill {
namespace {

// Shaders of the OpenGL 3.0 context requested below.
constexpr const char* GLSL_VERSION = "#version 130";
// The clear colour lies behind the central panel; grey 12 at alpha 180, premultiplied.
constexpr float CLEAR_COLOR[4] = {9.0f / 255, 9.0f / 255, 9.0f / 255, 180.0f / 255};

void log_glfw_error(int code, const char* description) {
    log_target("glfw").error("{} (GLFW error {})", description ? description : "", code);
}

// "<call>: <GLFW's description> (GLFW error <code>)"
std::string glfw_failure(std::string_view call) {
    const char* description = nullptr;
    const int code = glfwGetError(&description);
    std::string text(call);
    text += ": ";
    text += description ? description : "no description";
    text += " (GLFW error " + std::to_string(code) + ")";
    return text;
}

// Keys that the toolkit acts on in a text field, repeating them while held.
bool edits_text(int key) {
    switch (key) {
        case GLFW_KEY_BACKSPACE:
        case GLFW_KEY_DELETE:
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
        case GLFW_KEY_TAB:
        case GLFW_KEY_ESCAPE:
        case GLFW_KEY_LEFT:
        case GLFW_KEY_RIGHT:
        case GLFW_KEY_UP:
        case GLFW_KEY_DOWN:
        case GLFW_KEY_HOME:
        case GLFW_KEY_END:
        case GLFW_KEY_PAGE_UP:
        case GLFW_KEY_PAGE_DOWN:
        case GLFW_KEY_INSERT:
            return true;
        default:
            return false;
    }
}

// What a run holds, torn down in reverse order whichever step failed.
struct Session {
    bool glfw = false;
    GLFWwindow* window = nullptr;
    bool imgui = false;
    bool glfw_backend = false;
    bool gl_backend = false;
    std::optional<ShellCallbacks> app;
    float pending_scale = 0.0f;  // set by the content-scale callback
    KeyQueue keys{edits_text};
    GLFWkeyfun backend_key = nullptr;  // the ImGui backend's callbacks, which the queue feeds
    GLFWcharfun backend_char = nullptr;

    ~Session() {
        app.reset();
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_backend) ImGui_ImplGlfw_Shutdown();
        if (imgui) ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        if (glfw) glfwTerminate();
    }
};

// Styles and fonts follow the monitor's content scale; ImGui's sizes are in pixels.
void apply_scale(float scale) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    style.ScaleAllSizes(scale);
    set_font_scale(scale);
}

float content_scale(GLFWwindow* window) {
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
}

// Hands a key event to the ImGui backend, which sets the key's state for the next frame.
void pass_key(GLFWwindow* window, const Session& session, const KeyEvent& event) {
    if (event.kind == KeyEvent::Kind::character) {
        if (session.backend_char) session.backend_char(window, event.codepoint);
        return;
    }
    const int action = event.kind == KeyEvent::Kind::press     ? GLFW_PRESS
                       : event.kind == KeyEvent::Kind::release ? GLFW_RELEASE
                                                               : GLFW_REPEAT;
    if (session.backend_key) session.backend_key(window, event.key, event.scancode, action, event.mods);
}

// Put in front of the backend's key and character callbacks, so that every tap is seen by a frame
// even when its press and release come between two frames.
void queue_keys(GLFWwindow* window, Session& session) {
    session.backend_key =
        glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
            Session& s = *static_cast<Session*>(glfwGetWindowUserPointer(w));
            const KeyEvent event{.kind = action == GLFW_PRESS     ? KeyEvent::Kind::press
                                         : action == GLFW_RELEASE ? KeyEvent::Kind::release
                                                                  : KeyEvent::Kind::repeat,
                                 .key = key,
                                 .scancode = scancode,
                                 .mods = mods};
            if (s.keys.arrive(event)) pass_key(w, s, event);
        });
    session.backend_char = glfwSetCharCallback(window, [](GLFWwindow* w, unsigned codepoint) {
        Session& s = *static_cast<Session*>(glfwGetWindowUserPointer(w));
        const KeyEvent event{.kind = KeyEvent::Kind::character, .codepoint = codepoint};
        if (s.keys.arrive(event)) pass_key(w, s, event);
    });
}

// The GLFW and OpenGL halves of a frame.
class GlfwFrameSteps : public FrameSteps {
  public:
    void new_frame() override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
    }
    void upload_fonts() override {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
};

// Seconds until the active text field's caret flips where someone can see it, or nothing.
std::optional<double> seconds_to_caret_flip(GLFWwindow* window) {
    const ImGuiIO& io = ImGui::GetIO();
    return caret_wake_in({
        .focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE,
        .visible = glfwGetWindowAttrib(window, GLFW_VISIBLE) == GLFW_TRUE,
        .iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE,
        .caret_blinks = io.WantTextInput && io.ConfigInputTextCursorBlink,
        .caret_timer = GImGui->InputTextState.CursorAnim,
    });
}

// What a frame showed and what it hands on to the next one.
struct FrameSignature {
    std::uint64_t picture = 0;
    std::uint64_t carried_state = 0;
    bool operator==(const FrameSignature&) const = default;
};

// Lays out, renders and presents one frame.
FrameSignature draw_frame(GLFWwindow* window, const ShellCallbacks& app) {
    GlfwFrameSteps steps;
    lay_out_frame(app, steps);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(CLEAR_COLOR[0], CLEAR_COLOR[1], CLEAR_COLOR[2], CLEAR_COLOR[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    return {picture_signature(*ImGui::GetDrawData()), carried_state_signature()};
}

}  // namespace

std::expected<void, std::string> run_shell(std::string_view app_name, const WindowOptions& options,
                                           const CreateApp& create) {
    glfwSetErrorCallback(log_glfw_error);
    Session session;
    if (glfwInit() != GLFW_TRUE) return std::unexpected(glfw_failure("glfwInit"));
    session.glfw = true;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // The inner size is in logical pixels: GLFW multiplies it by the monitor's content scale.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // X11's WM_CLASS, by which desktops match the window to its .desktop file.
    const std::string name(app_name);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
    const std::string title(options.title.empty() ? app_name : std::string_view(options.title));
    session.window = glfwCreateWindow(static_cast<int>(std::lround(options.inner_width)),
                                      static_cast<int>(std::lround(options.inner_height)), title.c_str(),
                                      nullptr, nullptr);
    if (session.window == nullptr) return std::unexpected(glfw_failure("glfwCreateWindow"));
    glfwMakeContextCurrent(session.window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    session.imgui = true;
    ImGuiIO& io = ImGui::GetIO();
    // Nothing about the window or the UI is stored.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    apply_scale(content_scale(session.window));

    session.glfw_backend = ImGui_ImplGlfw_InitForOpenGL(session.window, true);
    if (!session.glfw_backend) {
        log_target("geoquill").error("the ImGui GLFW backend could not be set up");
        return std::unexpected(
            std::string("ImGui_ImplGlfw_InitForOpenGL: the GLFW backend could not be set up"));
    }
    session.gl_backend = ImGui_ImplOpenGL3_Init(GLSL_VERSION);
    if (!session.gl_backend) {
        log_target("geoquill").error("the OpenGL renderer could not be set up");
        return std::unexpected(
            std::string("ImGui_ImplOpenGL3_Init: the OpenGL renderer could not be set up"));
    }
    // The backend chains callbacks installed before it, so this one is set afterwards and alone.
    glfwSetWindowUserPointer(session.window, &session);
    glfwSetWindowContentScaleCallback(session.window, [](GLFWwindow* window, float x, float) {
        static_cast<Session*>(glfwGetWindowUserPointer(window))->pending_scale = x;
    });
    queue_keys(session.window, session);

    session.app = create();
    if (!session.app->show_frame) return std::unexpected(std::string("create: no frame callback"));
    // Some systems hold the loop while the user drags the window's edge; they ask for a
    // repaint instead, which then comes from here.
    glfwSetWindowRefreshCallback(session.window, [](GLFWwindow* window) {
        draw_frame(window, *static_cast<Session*>(glfwGetWindowUserPointer(window))->app);
    });
    refresh_fonts();
    if (!ImGui_ImplOpenGL3_CreateDeviceObjects()) {
        log_target("geoquill").error("the OpenGL renderer could not create its objects");
        return std::unexpected(
            std::string("ImGui_ImplOpenGL3_CreateDeviceObjects: the OpenGL renderer could not "
                        "create its shaders and font texture"));
    }
    release_font_pixels();

    // After every wake frames are drawn until two in a row show the same picture and hand on the
    // same state: a click's effect (a view switch, a combo's menu) may appear only in a later
    // frame, and no event comes to wake the loop for it.
    FrameSignature last_frame;
    int frames_since_wake = 0;
    bool idle = false;
    Wake wake = Wake::event;
    while (!glfwWindowShouldClose(session.window)) {
        if (idle) {
            wake = Wake::event;
            if (const auto caret = seconds_to_caret_flip(session.window)) {
                // GLFW does not tell why the wait ended; one that lasted its full time saw no event.
                const double start = glfwGetTime();
                glfwWaitEventsTimeout(*caret);
                if (glfwGetTime() - start >= *caret) wake = Wake::caret;
            } else {
                glfwWaitEvents();
            }
            frames_since_wake = 0;
        } else {
            glfwPollEvents();
        }
        if (glfwWindowShouldClose(session.window)) break;
        if (session.pending_scale > 0.0f) {
            apply_scale(session.pending_scale);
            session.pending_scale = 0.0f;
        }
        const FrameSignature frame = draw_frame(session.window, *session.app);
        for (const KeyEvent& event : session.keys.frame_drawn()) pass_key(session.window, session, event);
        ++frames_since_wake;
        // Waiting key events, or a held key that the toolkit repeats, need the next frame.
        idle = !session.keys.busy() && may_sleep(wake, frames_since_wake, frame.picture == last_frame.picture,
                                                 frame.carried_state == last_frame.carried_state);
        last_frame = frame;
    }
    return {};
}

}  // namespace geoquill

// Measures a window program from outside, on the X display in DISPLAY:
//   startup_probe first-frame PROGRAM...
//       spawn to the first presented frame (the window's middle pixel is no longer black, the
//       colour of a window nothing has drawn in yet), then the peak resident memory (VmHWM) once
//       the program has settled; prints "<milliseconds> <KiB>"
//   startup_probe idle SECONDS [--click X Y [--unfocus | --unmap]] PROGRAM...
//       CPU time (user + system, all threads) the open window uses over SECONDS after it settled,
//       untouched or after one click at X, Y (given to xdotool) into the window given the
//       keyboard focus, as a window manager would; then, if asked, the focus goes to the root
//       window or the window is unmapped; prints "<cpu seconds> <frames>", the frames presented
//       meanwhile as counted by frame_counter (preloaded with GEOQUILL_BENCH_FRAMES set), or -1
// The window is then closed the way a window manager asks (WM_DELETE_WINDOW).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "startup_probe: %s\n", what);
    std::exit(2);
}

Window find_viewable_window(Display* display) {
    Window root = 0, parent = 0, found = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

bool middle_is_drawn(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    XImage* image =
        XGetImage(display, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const bool drawn = (XGetPixel(image, 0, 0) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return drawn;
}

long status_kib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised name: state is field 3, utime 14, stime 15.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string value;
    unsigned long long utime = 0, stime = 0;
    for (int field = 3; field <= 15 && rest >> value; ++field) {
        if (field == 14) utime = std::stoull(value);
        if (field == 15) stime = std::stoull(value);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What frame_counter wrote, or -1 without it.
long presented_frames() {
    const char* path = std::getenv("GEOQUILL_BENCH_FRAMES");
    if (path == nullptr) return -1;
    std::ifstream in(path, std::ios::binary);
    std::uint64_t frames = 0;
    if (!in.read(reinterpret_cast<char*>(&frames), sizeof frames)) return -1;
    return static_cast<long>(frames);
}

void request_close(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: startup_probe first-frame PROGRAM... | idle SECONDS PROGRAM...");
    const bool idle = std::strcmp(argv[1], "idle") == 0;
    const double idle_seconds = idle ? std::atof(argv[2]) : 0.0;
    char** program = argv + (idle ? 3 : 2);
    const char* click_x = nullptr;
    const char* click_y = nullptr;
    const char* after_click = "";
    if (idle && argc > 6 && std::strcmp(program[0], "--click") == 0) {
        click_x = program[1];
        click_y = program[2];
        program += 3;
        if (std::strcmp(program[0], "--unfocus") == 0 || std::strcmp(program[0], "--unmap") == 0) {
            after_click = program[0];
            ++program;
        }
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) fail("no X display");
    if (find_viewable_window(display) != 0) fail("a window is already open on this display");

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(program[0], program);
        _exit(127);
    }
    Window window = 0;
    while (window == 0 || !middle_is_drawn(display, window)) {
        if (window == 0) window = find_viewable_window(display);
        if (waitpid(child, nullptr, WNOHANG) == child) fail("the program ended before its first frame");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    // Let the loop finish its frames after the first one and go to sleep.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (click_x != nullptr) {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        const std::string command = std::string("xdotool mousemove ") + click_x + " " + click_y + " click 1";
        if (std::system(command.c_str()) != 0) fail("xdotool failed");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (std::strcmp(after_click, "--unfocus") == 0) {
            XSetInputFocus(display, DefaultRootWindow(display), RevertToNone, CurrentTime);
        }
        if (std::strcmp(after_click, "--unmap") == 0) XUnmapWindow(display, window);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (idle) {
        const double before = cpu_seconds(child);
        const long frames_before = presented_frames();
        std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
        const long frames_after = presented_frames();
        std::printf("%.3f %ld\n", cpu_seconds(child) - before,
                    frames_before < 0 || frames_after < 0 ? -1 : frames_after - frames_before);
    } else {
        std::printf("%.1f %ld\n", first_frame_ms, status_kib(child, "VmHWM:"));
    }
    request_close(display, window);
    int status = 0;
    waitpid(child, &status, 0);
    XCloseDisplay(display);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 3;
}

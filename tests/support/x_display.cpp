/*
 * Starts a private Xvfb server, connects to it, and offers what tests need from it: finding
 * windows, reading properties, capturing pixels, remapping keys and serving the clipboard. The
 * constructor waits for the server to report its display number before it connects, and the
 * destructor closes the connection before it stops the server. Waiting is done by polling against
 * a steady-clock deadline. Captures are row-major 0xRRGGBB pixels, which first_text_field() and
 * the settling check read directly.
 */
#include "support/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"

namespace geoquill::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);
constexpr auto SERVER_START_LIMIT = std::chrono::seconds(30);

// Reads Xvfb's display number from the -displayfd pipe.
std::string read_display_number(int pipe, Clock::time_point deadline) {
    std::string number;
    while (Clock::now() < deadline) {
        pollfd wait{pipe, POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked even when nothing arrives.
        if (poll(&wait, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = read(pipe, &c, 1);
        // End of file means that every write end is closed, as when the server has died; there is
        // no point in waiting on.
        if (n <= 0) break;
        // Only the newline proves the number complete: "1" could still become "12".
        if (c == '\n') return number;
        number += c;
    }
    throw std::runtime_error("Xvfb did not report its display number");
}

}  // namespace

float Capture::luminance(int x, int y) const {
    const std::uint32_t p = rgb[static_cast<std::size_t>(y) * width + x];
    // Weighted brightness from 0 to 255: pure red, 0xFF0000, gives 0.299 * 255, about 76. The
    // weights add up to 1, so white gives 255. x and y must lie inside the picture.
    return 0.299f * ((p >> 16) & 0xFF) + 0.587f * ((p >> 8) & 0xFF) + 0.114f * (p & 0xFF);
}

void Capture::save_ppm(const std::string& path) const {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (std::uint32_t p : rgb) {
        // PPM wants red, green, blue in that order; writing single bytes keeps it independent of
        // the machine's byte order.
        const unsigned char pixel[3] = {static_cast<unsigned char>(p >> 16),
                                        static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
        std::fwrite(pixel, 1, 3, file);
    }
    std::fclose(file);
}

XDisplay::XDisplay(const std::string& resources) {
    int report[2];
    // O_CLOEXEC keeps the pipe's original descriptors out of started programs; a stray copy of the
    // write end would hold back the end of file.
    if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    // -noreset: the resource database must outlive the clients that come and go.
    server_ = spawn({.arguments = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten",
                                   "tcp", "-noreset"},
                     .descriptors = {{3, report[1]}, {STDOUT_FILENO, null}, {STDERR_FILENO, null}}});
    close(null);
    // Our copy of the write end has to go, or read_display_number() would not see the end of file
    // when the server exits early.
    close(report[1]);
    if (server_ < 0) {
        close(report[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    try {
        name_ = ":" + read_display_number(report[0], Clock::now() + SERVER_START_LIMIT);
    } catch (...) {
        close(report[0]);
        // The destructor does not run for an object whose constructor throws, so the server is
        // stopped and reaped here.
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
        throw;
    }
    close(report[0]);
    connection_ = XOpenDisplay(name_.c_str());
    if (connection_ == nullptr) throw std::runtime_error("cannot connect to Xvfb on " + name_);
    if (!resources.empty()) {
        // Toolkits read settings such as the font resolution from this root-window property, so it
        // has to be in place before the program under test starts.
        XChangeProperty(connection_, DefaultRootWindow(connection_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                        static_cast<int>(resources.size()));
        // Waits until the server has handled the change, so a client started next finds it.
        XSync(connection_, False);
    }
}

XDisplay::~XDisplay() {
    if (clipboard_owner_ != 0) XDestroyWindow(connection_, clipboard_owner_);
    if (connection_ != nullptr) XCloseDisplay(connection_);
    if (server_ > 0) {
        kill(server_, SIGTERM);
        // Reaps the child, so no zombie remains and the server is really gone when the destructor
        // returns.
        waitpid(server_, nullptr, 0);
    }
}

std::vector<Window> XDisplay::viewable_windows() {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> viewable;
    if (XQueryTree(connection_, DefaultRootWindow(connection_), &root, &parent, &children, &count) == 0) {
        return viewable;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        // A window can vanish between the query and this call; one whose attributes cannot be read
        // is left out.
        if (XGetWindowAttributes(connection_, children[i], &attributes) &&
            attributes.map_state == IsViewable) {
            viewable.push_back(children[i]);
        }
    }
    if (children != nullptr) XFree(children);
    return viewable;
}

std::optional<Window> XDisplay::wait_for_window(const std::string& title, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        for (Window window : viewable_windows()) {
            // The title must match exactly. It is read again on each round, as a program may set
            // it after its window shows.
            if (wm_name(window) == title) return window;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return std::nullopt;
}

std::string XDisplay::property_text(Window window, const char* property, const char* type) {
    const Atom name = XInternAtom(connection_, property, False);
    const Atom wanted = XInternAtom(connection_, type, False);
    Atom actual = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so 1024 allows up to 4096 bytes; longer text is cut.
    if (XGetWindowProperty(connection_, window, name, 0, 1024, False, wanted, &actual, &format, &items,
                           &after, &data) == Success &&
        data != nullptr) {
        // On another type the server reports that type and no items. With format 8, items is a
        // number of bytes.
        if (actual == wanted && format == 8) text.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    return text;
}

std::string XDisplay::wm_name(Window window) {
    return property_text(window, "WM_NAME", "STRING");
}

std::string XDisplay::wm_class(Window window) {
    // WM_CLASS holds two strings, instance and class, each closed by a zero byte, and those zeros
    // are part of the result.
    return property_text(window, "WM_CLASS", "STRING");
}

std::string XDisplay::net_wm_name(Window window) {
    return property_text(window, "_NET_WM_NAME", "UTF8_STRING");
}

std::pair<int, int> XDisplay::client_size(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection_, window, &attributes)) return {0, 0};
    return {attributes.width, attributes.height};
}

void XDisplay::request_close(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Sends the message a window manager sends for its close button. The program can react and
    // shut down in its own way, unlike when its window is destroyed.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_, window, False, NoEventMask, &event);
    XFlush(connection_);
}

// Gives characters that no key produces a key of their own, so that they can be typed. Returns
// false when there are fewer free key codes than characters; those already placed stay mapped.
bool XDisplay::map_character_keys(const std::vector<unsigned>& codepoints) {
    int first = 0, last = 0;
    XDisplayKeycodes(connection_, &first, &last);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(connection_, static_cast<KeyCode>(first), last - first + 1, &per_code);
    if (map == nullptr) return false;
    std::size_t next = 0;
    for (int code = last; code >= first && next < codepoints.size(); --code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - first) * per_code;
        // Only codes without any symbol are used, so the existing keys keep working.
        if (std::any_of(syms, syms + per_code, [](KeySym sym) { return sym != NoSymbol; })) continue;
        // X reserves 0x1000000 plus the code point for Unicode characters: U+67E5 becomes
        // 0x10067E5.
        KeySym sym = 0x1000000 + codepoints[next++];
        XChangeKeyboardMapping(connection_, code, 1, &sym, 1);
    }
    XFree(map);
    XSync(connection_, False);
    return next == codepoints.size();
}

void XDisplay::own_clipboard(const std::string& text) {
    if (clipboard_owner_ == 0) {
        clipboard_owner_ =
            XCreateSimpleWindow(connection_, DefaultRootWindow(connection_), 0, 0, 1, 1, 0, 0, 0);
    }
    clipboard_text_ = text;
    // X stores only who owns the selection, not the text. Another program gets it when
    // serve_clipboard() answers its request, so that call must follow.
    XSetSelectionOwner(connection_, XInternAtom(connection_, "CLIPBOARD", False), clipboard_owner_,
                       CurrentTime);
    XFlush(connection_);
}

bool XDisplay::serve_clipboard(std::chrono::seconds limit) {
    const Atom utf8 = XInternAtom(connection_, "UTF8_STRING", False);
    const Atom targets = XInternAtom(connection_, "TARGETS", False);
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        // XNextEvent would block on an empty queue and overrun the limit, so it is called only
        // when an event is waiting.
        if (XPending(connection_) == 0) {
            std::this_thread::sleep_for(POLL_INTERVAL);
            continue;
        }
        XEvent event;
        XNextEvent(connection_, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        // Naming the property tells the requestor where its data lies; the refusal below replaces
        // it with None.
        reply.xselection.property = request.property;
        reply.xselection.time = request.time;
        const bool text_asked = request.target == utf8 || request.target == XA_STRING;
        if (text_asked) {
            XChangeProperty(connection_, request.requestor, request.property, request.target, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(clipboard_text_.data()),
                            static_cast<int>(clipboard_text_.size()));
        } else if (request.target == targets) {
            // Format 32 data is passed as an array of long-sized items, which is what Atom is,
            // whatever the width sent.
            const Atom offered[] = {targets, utf8};
            XChangeProperty(connection_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        } else {
            reply.xselection.property = None;
        }
        XSendEvent(connection_, request.requestor, False, NoEventMask, &reply);
        XFlush(connection_);
        // A client often asks for TARGETS first and for the text afterwards, so only handing over
        // the text ends the wait.
        if (text_asked) return true;
    }
    return false;
}

// Finds a point inside the topmost wide shape drawn in the second most common colour, taking the
// most common one for the background. Other colour schemes or a large image could change that
// ranking.
std::optional<std::pair<int, int>> first_text_field(const Capture& capture) {
    std::map<std::uint32_t, std::size_t> areas;
    for (std::uint32_t p : capture.rgb) ++areas[p];
    std::vector<std::pair<std::size_t, std::uint32_t>> by_area;
    for (const auto& [colour, area] : areas) by_area.emplace_back(area, colour);
    // An empty or single-coloured picture has no second colour.
    if (by_area.size() < 2) return std::nullopt;
    // Sorting through reverse iterators puts the largest area first.
    std::sort(by_area.rbegin(), by_area.rend());
    const std::uint32_t frame = by_area[1].second;
    for (int y = 0; y < capture.height; ++y) {
        int first = -1, last = -1;
        for (int x = 0; x < capture.width; ++x) {
            if (capture.rgb[static_cast<std::size_t>(y) * capture.width + x] != frame) continue;
            if (first < 0) first = x;
            last = x;
        }
        // A field is wide; a stray pixel of that colour in a glyph's edge is not.
        if (last - first > capture.width / 4) return std::make_pair((first + last) / 2, y + 4);
    }
    return std::nullopt;
}

Capture XDisplay::capture(Window window) {
    const auto [width, height] = client_size(window);
    Capture capture;
    XImage* image = XGetImage(connection_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    // A failed capture is an empty picture, which wait_for_settled_picture() takes as not drawn
    // yet.
    if (image == nullptr) return capture;
    capture.width = width;
    capture.height = height;
    capture.rgb.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // The mask drops any bits above the 24 colour bits, which would otherwise spoil
        // comparisons of pixels.
        for (int x = 0; x < width; ++x) capture.rgb.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return capture;
}

std::optional<Capture> XDisplay::wait_for_settled_picture(Window window, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    Capture last;
    while (Clock::now() < deadline) {
        Capture next = capture(window);
        // Looks for two neighbouring pixels that differ. A window of one flat colour has not drawn
        // its content yet, though it may hold still.
        const bool drawn = !next.rgb.empty() && std::adjacent_find(next.rgb.begin(), next.rgb.end(),
                                                                   std::not_equal_to<>()) != next.rgb.end();
        // The first round compares with an empty picture, so success takes at least two equal
        // captures, about 100 ms apart.
        if (drawn && next == last) return next;
        last = std::move(next);
        std::this_thread::sleep_for(POLL_INTERVAL * 5);
    }
    return std::nullopt;
}

}  // namespace geoquill::test

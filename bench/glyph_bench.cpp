// The cost of a paste of COUNT new distinct Chinese characters through the shell's font code, on a
// headless ImGui context: the time of the frame that first shows them (the atlas grows inside it
// and is uploaded the way the OpenGL renderer asks for it), the frame after it, the growth of
// resident memory once the frame is done, and the frame of one more new character typed then.
// Next to it, the floor: one atlas build of the same glyphs from the same font at the body size
// with one horizontal sample. Each run is a child process of its own, paste and floor alternating;
// medians and their ratio.
//
// usage: glyph_bench [RUNS] [COUNT]    (defaults: 15, 5000)
#include <stb_truetype.h>
#include <sys/wait.h>
#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/texts.hpp"
#include "platform/platform.hpp"
#include "shell/fonts.hpp"
#include "shell/shell_frame.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace geoquill;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

std::string font_bytes() {
    std::ifstream in(FONT_PATHS[0], std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// COUNT characters from U+4E00 on that the font has and no fixed text holds.
std::vector<ImWchar> new_characters(const std::string& font, int count) {
    const auto* data = reinterpret_cast<const unsigned char*>(font.data());
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) return {};
    std::string fixed;
    for (std::string_view text : UI_TEXT_LIST) fixed += text;
    std::vector<ImWchar> chars;
    for (unsigned c = 0x4E00; c <= 0x9FFF && static_cast<int>(chars.size()) < count; ++c) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, c);
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0 && fixed.find(utf8) == std::string::npos)
            chars.push_back(static_cast<ImWchar>(c));
    }
    return chars;
}

// A field whose text a paste fills inside update(), as the toolkit's text field does.
struct PasteApp {
    std::string text;
    std::string paste;
    void update() {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({520, 480});
        ImGui::Begin("field");
        if (!paste.empty()) text = std::move(paste), paste.clear();
        ImGui::TextWrapped("%s", text.c_str());
        ImGui::End();
    }
    ShellCallbacks callbacks() {
        return {[this] { update(); }, [this](std::string& out) { out += text; }};
    }
};

class HeadlessSteps : public FrameSteps {
  public:
    void new_frame() override {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
    }
    void upload_fonts() override {
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        texture_kib = static_cast<long>(width) * height * 4 / 1024;
    }
    long texture_kib = 0;
};

// "<paste frame ms> <next frame ms> <rss growth KiB> <texture KiB> <typed frame ms>"
void paste_run(const std::vector<ImWchar>& chars, ImWchar typed) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = {520, 480};
    setup_fonts(UI_TEXT_LIST);
    PasteApp app;
    const ShellCallbacks callbacks = app.callbacks();
    HeadlessSteps steps;
    for (int i = 0; i < 3; ++i) lay_out_frame(callbacks, steps);  // settle, as after start-up
    for (ImWchar c : chars) {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, c);
        app.paste += utf8;
    }
    const long rss_before = rss_kib();
    auto start = Clock::now();
    lay_out_frame(callbacks, steps);
    const double paste_ms = milliseconds_since(start);
    start = Clock::now();
    lay_out_frame(callbacks, steps);
    const double next_ms = milliseconds_since(start);
    const long growth = rss_kib() - rss_before;
    const long texture = steps.texture_kib;
    ImGui::GetIO().AddInputCharacter(typed);
    app.text += [&] {
        char utf8[5] = {};
        ImTextCharToUtf8(utf8, typed);
        return std::string(utf8);
    }();
    start = Clock::now();
    lay_out_frame(callbacks, steps);
    const double typed_ms = milliseconds_since(start);
    std::printf("%.2f %.2f %ld %ld %.2f\n", paste_ms, next_ms, growth, texture, typed_ms);
    std::fflush(stdout);
}

// "<build ms>"
void floor_run(const std::string& font, const std::vector<ImWchar>& chars) {
    ImFontGlyphRangesBuilder builder;
    for (ImWchar c : chars) builder.AddChar(c);
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    ImFontAtlas atlas;
    ImFontConfig config;
    config.FontData = const_cast<char*>(font.data());
    config.FontDataSize = static_cast<int>(font.size());
    config.FontDataOwnedByAtlas = false;
    config.SizePixels = BODY_FONT_SIZE;
    config.OversampleH = config.OversampleV = 1;
    config.GlyphRanges = ranges.Data;
    atlas.AddFont(&config);
    const auto start = Clock::now();
    atlas.Build();
    std::printf("%.2f\n", milliseconds_since(start));
    std::fflush(stdout);
}

std::string run_child(bool paste, const std::string& font, const std::vector<ImWchar>& chars, ImWchar typed) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) std::exit(2);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        if (paste) {
            paste_run(chars, typed);
        } else {
            floor_run(font, chars);
        }
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(3);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5000;
    const std::string font = font_bytes();
    if (font.empty()) {
        std::fprintf(stderr, "glyph_bench: %s does not read\n", FONT_PATHS[0]);
        return 1;
    }
    std::vector<ImWchar> chars = new_characters(font, count + 1);
    if (chars.size() < 2) return 1;
    const ImWchar typed = chars.back();
    chars.pop_back();
    std::vector<double> paste, next, growth, texture, typed_frame, floor;
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so that drift favours neither.
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (i % 2 == 0)) {
                double p = 0, n = 0, g = 0, t = 0, y = 0;
                std::sscanf(run_child(true, font, chars, typed).c_str(), "%lf %lf %lf %lf %lf", &p, &n, &g,
                            &t, &y);
                paste.push_back(p), next.push_back(n), growth.push_back(g), texture.push_back(t);
                typed_frame.push_back(y);
            } else {
                floor.push_back(std::atof(run_child(false, font, chars, typed).c_str()));
            }
        }
    }
    const double floor_ms = median(floor);
    std::printf("font: %s, %zu new distinct characters, %d runs each (alternating)\n", FONT_PATHS[0],
                chars.size(), runs);
    std::printf(
        "paste frame, median:     %.1f ms; one atlas build (floor) %.1f ms; ratio %.2f (target <= 2)\n",
        median(paste), floor_ms, median(paste) / floor_ms);
    std::printf("frame after it, median:  %.2f ms; ratio to the floor %.3f\n", median(next),
                median(next) / floor_ms);
    std::printf("one more typed, median:  %.1f ms; ratio to the floor %.2f\n", median(typed_frame),
                median(typed_frame) / floor_ms);
    std::printf(
        "resident growth, median: %.1f MiB (target <= 40), besides the renderer's texture of %.1f MiB\n",
        median(growth) / 1024, median(texture) / 1024);
    return 0;
}

// Layout cost of a frame that shows a 1 MiB wrapped address once it is on screen, next to the
// same frame with a short address; medians of alternating frames and their ratio. A frame is what
// the shell and the view do with the text: the glyph check before and after the layout, the
// wrapped label, the render.
//   long_text_bench [FRAMES]
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/wrapped_text.hpp"
#include "shell/fonts.hpp"

namespace {

double frame_seconds(const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    geoquill::want_glyphs(text);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0.0f, 0.0f});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("查询结果:");
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4{0.0f, 128.0f / 255.0f, 0.0f, 1.0f});
    geoquill::wrapped_text(text);
    ImGui::PopStyleColor();
    ImGui::End();
    geoquill::want_glyphs(text);
    ImGui::Render();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// A context of its own per text, as each keeps what it showed last.
ImGuiContext* make_context(const std::string& text) {
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = {520.0f, 480.0f};
    io.DeltaTime = 1.0f / 60.0f;
    geoquill::setup_fonts();
    geoquill::want_glyphs(text);
    geoquill::refresh_fonts();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The first frame finds the lines; what is measured is every frame after it.
    frame_seconds(text);
    return context;
}

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
    const std::string unit = "北京市东城区东华门街道 12号, 天安门广场;";
    std::string long_address;
    while (long_address.size() < (1u << 20)) long_address += unit;
    const std::string short_address = "北京市东城区东华门街道天安门";
    ImGuiContext* long_context = make_context(long_address);
    ImGuiContext* short_context = make_context(short_address);

    std::vector<double> long_times, short_times;
    for (int i = 0; i < frames; ++i) {
        ImGui::SetCurrentContext(long_context);
        long_times.push_back(frame_seconds(long_address));
        ImGui::SetCurrentContext(short_context);
        short_times.push_back(frame_seconds(short_address));
    }
    ImGui::SetCurrentContext(long_context);
    const double first = frame_seconds(long_address + "!");
    std::printf("frames: %d, address of %zu bytes\n", frames, long_address.size());
    std::printf("short address: median %.3f ms\n", median(short_times) * 1e3);
    std::printf("1 MiB address: median %.3f ms (%.2f x the short one)\n", median(long_times) * 1e3,
                median(long_times) / median(short_times));
    std::printf("1 MiB address, first frame after it changed: %.3f ms\n", first * 1e3);
    ImGui::DestroyContext(long_context);
    ImGui::DestroyContext(short_context);
    return 0;
}

#include "app/wrapped_text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace geoquill {
namespace {

// Marks the context hook that owns the layouts of a context (any fixed value).
constexpr ImGuiID LAYOUT_OWNER = 0x57a9b7e1u;

struct Layout {
    std::string text;
    const ImFont* font = nullptr;
    float size = 0.0f;
    float wrap_width = 0.0f;
    ImVec2 extent;  // what ImGui::CalcTextSize() gives the whole text
    std::vector<TextLine> lines;
    int used_in_frame = 0;

    bool fits(std::string_view wanted, const ImFont* f, float s, float w) const {
        return font == f && size == s && wrap_width == w && text.size() == wanted.size() &&
               std::memcmp(text.data(), wanted.data(), wanted.size()) == 0;
    }
};

// The layouts of the texts drawn lately. The context owns it through a shutdown hook, which
// frees it with the context.
struct LayoutCache {
    std::vector<Layout> layouts;
};

LayoutCache& layout_cache(ImGuiContext& g) {
    for (ImGuiContextHook& hook : g.Hooks) {
        if (hook.Owner == LAYOUT_OWNER && hook.Type == ImGuiContextHookType_Shutdown && hook.UserData) {
            return *static_cast<LayoutCache*>(hook.UserData);
        }
    }
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Owner = LAYOUT_OWNER;
    hook.UserData = new LayoutCache;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* self) {
        delete static_cast<LayoutCache*>(self->UserData);
        self->UserData = nullptr;
    };
    ImGui::AddContextHook(&g, &hook);
    return *static_cast<LayoutCache*>(hook.UserData);
}

const Layout& layout_of(ImGuiContext& g, std::string_view text, float wrap_width) {
    LayoutCache& cache = layout_cache(g);
    for (Layout& layout : cache.layouts) {
        if (layout.fits(text, g.Font, g.FontSize, wrap_width)) {
            layout.used_in_frame = g.FrameCount;
            return layout;
        }
    }
    // A text not drawn in this frame or the one before is gone from the panel.
    std::erase_if(cache.layouts,
                  [&](const Layout& layout) { return layout.used_in_frame < g.FrameCount - 1; });
    Layout& layout = cache.layouts.emplace_back();
    layout.text.assign(text);
    layout.font = g.Font;
    layout.size = g.FontSize;
    layout.wrap_width = wrap_width;
    layout.extent = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, wrap_width);
    layout.lines = wrap_lines(*g.Font, g.FontSize, text, wrap_width);
    layout.used_in_frame = g.FrameCount;
    return layout;
}

}  // namespace

// Follows ImFont::RenderText() step by step, so the lines are the ones it would draw.
std::vector<TextLine> wrap_lines(const ImFont& font, float size, std::string_view text, float wrap_width) {
    std::vector<TextLine> lines;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const float scale = size / font.FontSize;
    const char* s = begin;
    const char* line = begin;
    const char* eol = nullptr;
    while (s < end) {
        if (eol == nullptr) {
            eol = font.CalcWordWrapPositionA(scale, s, end, wrap_width);
            // Nothing fits: one character anyway, as the toolkit does.
            if (eol == s) ++eol;
        }
        if (s >= eol) {
            lines.emplace_back(line - begin, s - begin);
            eol = nullptr;
            // A break drops the blanks after it and at most one line break.
            while (s < end) {
                if (ImCharIsBlankA(*s)) {
                    ++s;
                } else {
                    if (*s == '\n') ++s;
                    break;
                }
            }
            line = s;
            continue;
        }
        unsigned int c = static_cast<unsigned char>(*s);
        const char* next = c < 0x80 ? s + 1 : s + ImTextCharFromUtf8(&c, s, end);
        // The toolkit stops drawing at a zero character.
        if (c == 0) break;
        s = next;
        if (c == '\n') {
            lines.emplace_back(line - begin, s - 1 - begin);
            line = s;
        }
    }
    if (s > line) lines.emplace_back(line - begin, s - begin);
    return lines;
}

void wrapped_text(std::string_view text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return;
    ImGuiContext& g = *GImGui;

    // Placed and sized as ImGui::TextEx() places a wrapped text.
    const ImVec2 pos(window->DC.CursorPos.x, window->DC.CursorPos.y + window->DC.CurrLineTextBaseOffset);
    const float wrap_width = ImGui::CalcWrapWidthForPos(window->DC.CursorPos, 0.0f);
    const Layout& layout = layout_of(g, text, wrap_width);
    const ImRect bb(pos, {pos.x + layout.extent.x, pos.y + layout.extent.y});
    ImGui::ItemSize(layout.extent, 0.0f);
    if (!ImGui::ItemAdd(bb, 0) || text.empty()) return;

    // One call per line, and only for the lines inside the clip rectangle: no call reserves more
    // vertices than one line needs, and a long text adds only what shows.
    ImDrawList& draw_list = *window->DrawList;
    const ImVec2 clip_min = draw_list.GetClipRectMin();
    const ImVec2 clip_max = draw_list.GetClipRectMax();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    const float line_height = g.FontSize;
    const ImVec2 origin(IM_FLOOR(pos.x), IM_FLOOR(pos.y));
    std::size_t first = 0;
    if (clip_min.y > origin.y + line_height && line_height > 0.0f) {
        first = static_cast<std::size_t>((clip_min.y - origin.y) / line_height) - 1;
    }
    for (std::size_t k = first; k < layout.lines.size(); ++k) {
        const float y = origin.y + static_cast<float>(k) * line_height;
        if (y > clip_max.y) break;
        const auto [from, to] = layout.lines[k];
        if (from == to) continue;
        draw_list.AddText(g.Font, g.FontSize, {origin.x, y}, colour, text.data() + from, text.data() + to);
    }
    if (g.LogEnabled) ImGui::LogRenderedText(&pos, text.data(), text.data() + text.size());
}

}  // namespace geoquill

// Font set-up and glyphs on demand.
//
//   - FontState: what the module keeps, attached to the ImGui context through a shutdown hook
//   - checking a font file
//   - setup_fonts(): the atlas' inputs
//   - want_glyphs() / refresh_fonts(): growing the atlas
#include "shell/fonts.hpp"

#include <imgui_internal.h>
#include <stb_truetype.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "shell/font_file.hpp"

namespace geoquill {
namespace {

// Characters every atlas holds besides the fixed texts: ASCII and the ellipsis of clipped texts. A
// character no font has is drawn as '?'; asking for U+FFFD instead would size the font's lookup
// tables for the whole basic plane.
constexpr ImWchar BASE_RANGES[] = {0x0020, 0x007E, 0x2026, 0x2026, 0};
constexpr ImWchar ELLIPSIS = 0x2026;
constexpr float DEFAULT_FONT_SIZE = 13.0f;  // the toolkit's own font is drawn for this size

struct FontState {
    float scale = 1.0f;
    bool font_loaded = false;  // a font file is in the atlas, so glyphs can grow
    bool dirty = false;        // the atlas lacks wanted glyphs or has the wrong sizes
    ImFontGlyphRangesBuilder wanted;
    // The atlas' configs point here, so they outlive each build. Only the body grows: the heading
    // draws fixed texts alone, and each glyph it held would be rasterised again at every growth.
    ImVector<ImWchar> body_ranges;
    ImVector<ImWchar> heading_ranges;
    // The last text given whole, every character of it wanted: the frame hands the same long
    // texts again and again, and scanning a long address costs more than comparing it.
    std::string last_text;
    std::vector<float> logical_sizes;  // per ImFontAtlas::ConfigData entry
    std::vector<bool> grows;           // per ImFontAtlas::ConfigData entry: takes wanted glyphs
    // The mapping every font config reads; released with this state at the context's shutdown,
    // which comes after the atlas is destroyed.
    std::optional<FontFile> file;
};

const ImGuiID FONT_STATE_OWNER = ImHashStr("geoquill/fonts");

FontState& font_state() {
    ImGuiContext& context = *ImGui::GetCurrentContext();
    for (const ImGuiContextHook& hook : context.Hooks) {
        if (hook.Owner == FONT_STATE_OWNER) return *static_cast<FontState*>(hook.UserData);
    }
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Owner = FONT_STATE_OWNER;
    hook.UserData = IM_NEW(FontState)();
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* self) {
        IM_DELETE(static_cast<FontState*>(self->UserData));
        self->UserData = nullptr;
    };
    ImGui::AddContextHook(&context, &hook);
    return *static_cast<FontState*>(hook.UserData);
}

std::uint32_t big_endian(const unsigned char* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

// stb_truetype reads the table directory without knowing the data's size; make sure every table
// of the first face lies inside the file before handing it over.
bool first_face_fits(const FontFile& file, int& face_offset) {
    const unsigned char* bytes = file.data();
    const auto size = static_cast<std::uint64_t>(file.size());
    if (size < 16) return false;
    face_offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    if (face_offset < 0) return false;
    const auto offset = static_cast<std::uint64_t>(face_offset);
    if (offset + 12 > size) return false;
    const std::uint64_t tables = big_endian(bytes + offset + 4, 2);
    if (tables == 0 || offset + 12 + 16 * tables > size) return false;
    for (std::uint64_t i = 0; i < tables; ++i) {
        const unsigned char* record = bytes + offset + 12 + 16 * i;
        if (std::uint64_t{big_endian(record + 8, 4)} + big_endian(record + 12, 4) > size) return false;
    }
    return true;
}

bool is_usable_font(const FontFile& file) {
    // ImGui takes the size as an int.
    if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
    int face_offset = 0;
    if (!first_face_fits(file, face_offset)) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, file.data(), face_offset) != 0;
}

std::optional<FontFile> first_usable_font(const char*& chosen_path) {
    for (const char* path : FONT_PATHS) {
        auto file = FontFile::open(path);
        if (file && is_usable_font(*file)) {
            chosen_path = path;
            return file;
        }
    }
    return std::nullopt;
}

void add_config(ImFontAtlas& atlas, FontState& state, ImFontConfig config, float logical_size, bool grows) {
    config.SizePixels = logical_size * state.scale;
    atlas.AddFont(&config);
    state.logical_sizes.push_back(logical_size);
    state.grows.push_back(grows);
}

// The toolkit's own font, as AddFontDefault() sets it up by itself, at `logical_size`.
void add_default_font(ImFontAtlas& atlas, FontState& state, float logical_size, bool merge) {
    ImFontConfig config;
    config.OversampleH = config.OversampleV = 1;
    config.PixelSnapH = true;
    config.MergeMode = merge;
    config.SizePixels = logical_size * state.scale;
    atlas.AddFontDefault(&config);
    state.logical_sizes.push_back(logical_size);
    state.grows.push_back(false);
}

void add_font_file(ImFontAtlas& atlas, FontState& state, const FontFile& file) {
    for (float logical_size : {BODY_FONT_SIZE, HEADING_FONT_SIZE}) {
        ImFontConfig config;
        // The rasteriser only reads the data.
        config.FontData = const_cast<unsigned char*>(file.data());
        config.FontDataSize = static_cast<int>(file.size());
        // Marked as owned so that AddFont() takes the data as it is instead of copying it.
        config.FontDataOwnedByAtlas = true;
        config.FontNo = 0;
        const bool body = logical_size == BODY_FONT_SIZE;
        config.GlyphRanges = body ? state.body_ranges.Data : state.heading_ranges.Data;
        // One sample per pixel, as the toolkit advises for CJK: three horizontal samples triple
        // the rasterising and the texture for no visible gain at these sizes.
        config.OversampleH = config.OversampleV = 1;
        config.EllipsisChar = ELLIPSIS;
        ImFormatString(config.Name, IM_ARRAYSIZE(config.Name), "chinese_font, %.0fpx", logical_size);
        add_config(atlas, state, config, logical_size, body);
        // Every size reads the one mapping, which FontState releases after the atlas is gone.
        atlas.ConfigData.back().FontDataOwnedByAtlas = false;
        add_default_font(atlas, state, logical_size, true);
    }
}

void rebuild_ranges(FontState& state) {
    state.body_ranges.clear();
    state.wanted.BuildRanges(&state.body_ranges);
}

}  // namespace

void set_font_scale(float scale) {
    FontState& state = font_state();
    if (scale <= 0.0f || scale == state.scale) return;
    state.scale = scale;
    state.dirty = !state.logical_sizes.empty();
}

float font_scale() {
    return font_state().scale;
}

void setup_fonts(std::span<const std::string_view> fixed_texts) {
    FontState& state = font_state();
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    state.file.reset();
    state.logical_sizes.clear();
    state.grows.clear();
    state.wanted.Clear();
    state.last_text.clear();
    state.wanted.AddRanges(BASE_RANGES);
    for (std::string_view text : fixed_texts) state.wanted.AddText(text.data(), text.data() + text.size());
    rebuild_ranges(state);
    state.heading_ranges = state.body_ranges;

    const char* path = nullptr;
    state.file = first_usable_font(path);
    state.font_loaded = state.file.has_value();
    if (state.file) {
        log_target("geoquill").info("加载中文字体: {}", path);
        add_font_file(atlas, state, *state.file);
    } else {
        add_default_font(atlas, state, DEFAULT_FONT_SIZE, false);
    }
    state.dirty = false;
    atlas.Build();
}

bool want_glyphs(std::string_view utf8) {
    FontState& state = font_state();
    if (!state.font_loaded || utf8 == state.last_text) return false;
    bool added = false;
    const char* at = utf8.data();
    const char* end = at + utf8.size();
    while (at < end) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        if (c == 0) break;
        if (c <= IM_UNICODE_CODEPOINT_MAX && !state.wanted.GetBit(c)) {
            state.wanted.SetBit(c);
            added = true;
        }
    }
    state.last_text.assign(utf8);
    state.dirty = state.dirty || added;
    return added;
}

bool want_glyphs(const ImWchar* chars, std::size_t count) {
    FontState& state = font_state();
    if (!state.font_loaded) return false;
    bool added = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!state.wanted.GetBit(chars[i])) {
            state.wanted.SetBit(chars[i]);
            added = true;
        }
    }
    state.dirty = state.dirty || added;
    return added;
}

bool refresh_fonts() {
    FontState& state = font_state();
    if (!state.dirty) return false;
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    rebuild_ranges(state);
    for (int i = 0; i < atlas.ConfigData.Size; ++i) {
        ImFontConfig& config = atlas.ConfigData[i];
        // The merged default fonts and the heading keep their fixed ranges.
        if (state.font_loaded && state.grows[i]) config.GlyphRanges = state.body_ranges.Data;
        config.SizePixels = state.logical_sizes[i] * state.scale;
    }
    state.dirty = false;
    atlas.ClearTexData();
    atlas.Build();
    return true;
}

void release_font_pixels() {
    ImGui::GetIO().Fonts->ClearTexData();
}

}  // namespace geoquill

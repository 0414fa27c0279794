// The Chinese font and its glyphs, loaded on demand.
//
// A CJK font holds tens of thousands of glyphs; rasterising them all up front costs start-up time
// and memory. The atlas therefore starts with ASCII and the fixed texts the application names, and
// grows when a text shows a character it lacks: callers hand the texts of the next frame to
// want_glyphs() and call refresh_fonts() outside the frame; when that rebuilds the atlas, the
// renderer's font texture must be uploaded again. Only the body font grows: the heading draws fixed
// texts alone, so it holds ASCII and their characters from the start and never more.
//
// All functions work on the current ImGui context; the state they keep lives with that context.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace geoquill {

// Logical pixels; multiplied by the font scale.
inline constexpr float BODY_FONT_SIZE = 16.0f;
inline constexpr float HEADING_FONT_SIZE = 22.0f;

// The display's content scale for the font sizes. Before setup_fonts(); a later change takes
// effect at the next refresh_fonts().
void set_font_scale(float scale);
// That scale (1 until it is set): the views multiply their logical lengths by it, as the style's.
float font_scale();

// Puts the first usable font of FONT_PATHS first for all text: atlas font 0 at the body size and
// font 1 at the heading size, both reading one read-only mapping of the file (no copy), each with
// the toolkit's default font behind it for the characters it lacks. When no file is usable, the
// atlas holds only the toolkit's default font. Logs "加载中文字体: <path>" on target "geoquill".
// The glyphs of `fixed_texts` are in the atlas from the first frame on.
void setup_fonts(std::span<const std::string_view> fixed_texts = {});

// Asks for the glyphs of `utf8` (or of typed characters) to be in the atlas; true when one of
// them was not asked for before, so that the atlas must be rebuilt. Characters the font lacks
// are asked for once and then drawn as the fallback glyph.
bool want_glyphs(std::string_view utf8);
bool want_glyphs(const ImWchar* chars, std::size_t count);

// Rebuilds the atlas when glyphs were asked for or the scale changed; true when it did. Not
// between NewFrame() and EndFrame(), where the atlas is locked.
bool refresh_fonts();

// Frees the atlas' pixels once the renderer has its own copy of them; the next rebuild
// rasterises anew, so nothing needs them after the upload.
void release_font_pixels();

}  // namespace geoquill

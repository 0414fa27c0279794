// Texts of any length, wrapped at the panel's right edge.
//
// ImGui 1.86 draws a wrapped text in one call, which reserves four vertices per byte in a draw
// list indexed with 16 bits: some 16,000 bytes abort the program. Here the text's lines are found
// once, the way the toolkit would break them, and kept with the context; each frame draws only
// the lines inside the clip rectangle, one call per line, while the item keeps the size and place
// that the toolkit would give the whole text.
#pragma once

#include <imgui.h>

#include <string_view>
#include <utility>
#include <vector>

namespace geoquill {

// One line of a wrapped text: byte offsets [begin, end) into it, no line break inside.
using TextLine = std::pair<std::size_t, std::size_t>;

// The lines that ImGui draws `text` in, wrapped at `wrap_width` pixels with `font` at `size`
// pixels (the toolkit's own rules: breaks after blanks and punctuation, a word wider than the
// line cut anywhere, blanks after a break dropped, '\n' starts a line).
std::vector<TextLine> wrap_lines(const ImFont& font, float size, std::string_view text, float wrap_width);

// Like ImGui::TextWrapped() at the window's right edge in the current text colour, for a text of
// any length; the text is never taken as a format string. The lines are found again only when
// the text, the width or the font changes.
void wrapped_text(std::string_view text);

}  // namespace geoquill

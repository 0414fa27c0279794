// The Chinese font and its glyphs, loaded on demand.
#pragma once

#include <string_view>

namespace geoquill {

// Puts the first readable font of FONT_PATHS first for all text in the current ImGui context;
// keeps the toolkit's default font when none reads.
void setup_fonts();

}  // namespace geoquill

// Finds a character's glyph in a screen capture: the glyph is rasterised from a font file with
// stb_truetype, the way ImGui sizes it (pixel height), and slid over the capture; the score is the
// best normalised cross-correlation, 1 for an exact match. Text drawn with that font scores near
// 1; other glyphs or a missing-glyph box score well below.
#pragma once

#include <string>
#include <vector>

#include "window/x_display.hpp"

namespace geoquill::test_window {

class GlyphFinder {
  public:
    explicit GlyphFinder(const std::string& font_file);
    bool loaded() const { return !data_.empty(); }
    double best_match(const Capture& capture, unsigned codepoint, float pixel_height) const;

  private:
    std::vector<unsigned char> data_;
    int face_offset_ = 0;
};

}  // namespace geoquill::test_window

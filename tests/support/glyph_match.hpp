// Finds a character's glyph in a screen capture: the glyph is rasterised from a font file with
// stb_truetype, the way ImGui sizes it (pixel height), and slid over the capture; the score is the
// best normalised cross-correlation, 1 for an exact match. Text drawn with that font scores near
// 1; other glyphs or a missing-glyph box score well below. find_text() looks for a whole line of
// text: every glyph at its own place beside the others, as ImGui lays a line out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/x_display.hpp"

namespace geoquill::test {

// Where a line of text was found: the box around its glyphs, and the score of its worst-matching
// glyph, so that a line with one wrong or missing character scores low.
struct TextMatch {
    int left = 0, top = 0, right = 0, bottom = 0;
    // Where the line starts: the pen's first position on its baseline.
    int start_x = 0, baseline = 0;
    double score = -1.0;

    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
};

class GlyphFinder {
  public:
    explicit GlyphFinder(const std::string& font_file);
    bool loaded() const { return !data_.empty(); }
    double best_match(const Capture& capture, unsigned codepoint, float pixel_height) const;
    // The best place of the UTF-8 `text` drawn on one line at `pixel_height` (spaces included
    // for the advance, not matched themselves).
    TextMatch find_text(const Capture& capture, std::string_view text, float pixel_height) const;

  private:
    std::vector<unsigned char> data_;
    int face_offset_ = 0;
};

}  // namespace geoquill::test

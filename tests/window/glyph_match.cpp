/*
 * Scores how well one glyph of a font appears anywhere in a screen capture, by normalised
 * cross-correlation. The constructor loads the font bytes once; each search rasterises the glyph
 * at the requested pixel height, slides it over every position where it fits and keeps the highest
 * score. A score near 1 means the same shape whatever the brightness or contrast, while -1 is also
 * the answer when no comparison could be made.
 */
#include "window/glyph_match.hpp"

#include <stb_truetype.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace geoquill::test_window {
namespace {

// Running sums over the capture, so that each window's mean and spread cost four look-ups.
struct SummedArea {
    // Must stay declared before the tables: members initialise in declaration order, and sum is
    // sized from width, squares from sum.
    int width;
    std::vector<double> sum, squares;

    explicit SummedArea(const Capture& capture)
        : width(capture.width + 1),
          sum(static_cast<std::size_t>(width) * (capture.height + 1)),
          squares(sum.size()) {
        for (int y = 0; y < capture.height; ++y) {
            for (int x = 0; x < capture.width; ++x) {
                const double v = capture.luminance(x, y);
                const std::size_t at = static_cast<std::size_t>(y + 1) * width + x + 1;
                // Row 0 and column 0 stay zero, so the edges need no special case. A one-row
                // capture of 3, 5 gives the row 0, 3, 8, and box() at x = 1 with w = h = 1 yields
                // 8 - 3 - 0 + 0 = 5.
                sum[at] = v + sum[at - 1] + sum[at - width] - sum[at - width - 1];
                squares[at] = v * v + squares[at - 1] + squares[at - width] - squares[at - width - 1];
            }
        }
    }

    static double box(const std::vector<double>& table, int width, int x, int y, int w, int h) {
        auto at = [&](int xx, int yy) { return table[static_cast<std::size_t>(yy) * width + xx]; };
        return at(x + w, y + h) - at(x, y + h) - at(x + w, y) + at(x, y);
    }
};

}  // namespace

GlyphFinder::GlyphFinder(const std::string& font_file) {
    std::ifstream in(font_file, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    face_offset_ = data_.empty() ? -1 : stbtt_GetFontOffsetForIndex(data_.data(), 0);
    // Empty data is the mark of an unusable font that best_match() tests for.
    if (face_offset_ < 0) data_.clear();
}

double GlyphFinder::best_match(const Capture& capture, unsigned codepoint, float pixel_height) const {
    stbtt_fontinfo info;
    if (data_.empty() || !stbtt_InitFont(&info, data_.data(), face_offset_)) return -1.0;
    int w = 0, h = 0, x_offset = 0, y_offset = 0;
    unsigned char* bitmap =
        stbtt_GetCodepointBitmap(&info, 0, stbtt_ScaleForPixelHeight(&info, pixel_height),
                                 static_cast<int>(codepoint), &w, &h, &x_offset, &y_offset);
    if (bitmap == nullptr || w > capture.width || h > capture.height) {
        stbtt_FreeBitmap(bitmap, nullptr);
        return -1.0;
    }
    const double n = static_cast<double>(w) * h;
    double template_mean = 0;
    for (int i = 0; i < w * h; ++i) template_mean += bitmap[i];
    template_mean /= n;
    std::vector<double> centred(bitmap, bitmap + w * h);
    double template_spread = 0;
    for (double& v : centred) {
        v -= template_mean;
        template_spread += v * v;
    }
    stbtt_FreeBitmap(bitmap, nullptr);

    const SummedArea area(capture);
    std::vector<float> pixels(static_cast<std::size_t>(capture.width) * capture.height);
    for (int y = 0; y < capture.height; ++y) {
        for (int x = 0; x < capture.width; ++x)
            pixels[static_cast<std::size_t>(y) * capture.width + x] = capture.luminance(x, y);
    }
    double best = -1.0;
    for (int y = 0; y + h <= capture.height; ++y) {
        for (int x = 0; x + w <= capture.width; ++x) {
            const double sum = SummedArea::box(area.sum, area.width, x, y, w, h);
            // Sum of squared deviations from the window's mean: for pixels 3 and 5, 34 - 8 * 8 / 2
            // = 2.
            const double spread = SummedArea::box(area.squares, area.width, x, y, w, h) - sum * sum / n;
            // Flat background matches nothing; most of the window is flat.
            if (spread < 1.0) continue;
            double cross = 0;
            for (int j = 0; j < h; ++j) {
                const float* row = &pixels[static_cast<std::size_t>(y + j) * capture.width + x];
                const double* t = &centred[static_cast<std::size_t>(j) * w];
                // The window's mean need not be subtracted from the pixels, because the centred
                // template sums to zero and cancels it.
                for (int i = 0; i < w; ++i) cross += row[i] * t[i];
            }
            best = std::max(best, cross / std::sqrt(spread * template_spread));
        }
    }
    return best;
}

}  // namespace geoquill::test_window

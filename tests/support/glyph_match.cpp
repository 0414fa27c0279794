#include "support/glyph_match.hpp"

#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace geoquill::test {
namespace {

// Running sums over the capture, so that each window's mean and spread cost four look-ups.
struct SummedArea {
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

// The capture's luminance with its sums, computed once for all the glyphs of a search.
struct Picture {
    int width, height;
    SummedArea area;
    std::vector<float> pixels;

    explicit Picture(const Capture& capture)
        : width(capture.width),
          height(capture.height),
          area(capture),
          pixels(static_cast<std::size_t>(capture.width) * capture.height) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = capture.luminance(x, y);
        }
    }
};

// A rasterised glyph, its mean taken out, placed relative to the line's origin on the baseline.
struct Glyph {
    int w = 0, h = 0;
    float x = 0.0f;               // left edge from the line's start
    int y = 0;                    // top edge from the baseline
    std::vector<double> centred;  // the coverage, until centre() takes its mean out
    double spread = 0.0;
};

void centre(Glyph& glyph) {
    if (glyph.centred.empty()) return;
    double mean = 0;
    for (double v : glyph.centred) mean += v;
    mean /= static_cast<double>(glyph.centred.size());
    glyph.spread = 0.0;
    for (double& v : glyph.centred) {
        v -= mean;
        glyph.spread += v * v;
    }
}

// The glyph's bitmap as stb_truetype draws it; w == 0 for a glyph without ink (a space).
Glyph rasterise(const stbtt_fontinfo& info, float scale, unsigned codepoint) {
    Glyph glyph;
    int x_offset = 0, y_offset = 0;
    unsigned char* bitmap = stbtt_GetCodepointBitmap(&info, 0, scale, static_cast<int>(codepoint), &glyph.w,
                                                     &glyph.h, &x_offset, &y_offset);
    if (bitmap == nullptr || glyph.w == 0 || glyph.h == 0) {
        stbtt_FreeBitmap(bitmap, nullptr);
        glyph.w = glyph.h = 0;
        return glyph;
    }
    glyph.x = static_cast<float>(x_offset);
    glyph.y = y_offset;
    glyph.centred.assign(bitmap, bitmap + glyph.w * glyph.h);
    stbtt_FreeBitmap(bitmap, nullptr);
    centre(glyph);
    return glyph;
}

// ImGui's atlas holds each glyph rasterised at 3 times the width and box-filtered (its default
// horizontal oversampling), and the renderer samples that bilinearly over a quad that starts at a
// fraction of a pixel. The glyph's coverage (0 to 255) as it lands on screen with its left edge
// at `fraction`, so that thin strokes drawn between two pixels match too.
constexpr int OVERSAMPLE_H = 3;

Glyph rasterise_as_drawn(const stbtt_fontinfo& info, float scale, unsigned codepoint, float fraction) {
    Glyph glyph;
    const int point = static_cast<int>(codepoint);
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetCodepointBitmapBoxSubpixel(&info, point, scale * OVERSAMPLE_H, scale, 0, 0, &x0, &y0, &x1, &y1);
    if (x1 <= x0 || y1 <= y0) return glyph;
    const int texels = x1 - x0 + OVERSAMPLE_H - 1;
    const int rows = y1 - y0;
    std::vector<unsigned char> atlas(static_cast<std::size_t>(texels) * rows);
    float sub_x = 0, sub_y = 0;
    stbtt_MakeCodepointBitmapSubpixelPrefilter(&info, atlas.data(), texels, rows, texels,
                                               scale * OVERSAMPLE_H, scale, 0, 0, OVERSAMPLE_H, 1, &sub_x,
                                               &sub_y, point);
    // The quad on screen: from `left` (a fraction within the first pixel) over texels / 3 pixels.
    const float left = fraction;
    const float right = left + static_cast<float>(texels) / OVERSAMPLE_H;
    glyph.w = static_cast<int>(std::ceil(right));
    glyph.h = rows;
    glyph.y = y0;
    glyph.centred.assign(static_cast<std::size_t>(glyph.w) * rows, 0.0);
    auto texel = [&](int x, int y) {
        return x < 0 || x >= texels ? 0.0
                                    : static_cast<double>(atlas[static_cast<std::size_t>(y) * texels + x]);
    };
    for (int i = 0; i < glyph.w; ++i) {
        const float centre = static_cast<float>(i) + 0.5f;
        if (centre < left || centre >= right) continue;
        const float at = (centre - left) * OVERSAMPLE_H - 0.5f;
        const int first = static_cast<int>(std::floor(at));
        const double weight = at - static_cast<float>(first);
        for (int j = 0; j < rows; ++j) {
            glyph.centred[static_cast<std::size_t>(j) * glyph.w + i] =
                (1.0 - weight) * texel(first, j) + weight * texel(first + 1, j);
        }
    }
    glyph.x = static_cast<float>(x0) / OVERSAMPLE_H + sub_x;  // the quad's offset from the pen
    return glyph;
}

// Normalised cross-correlation of the glyph with the picture at (x, y); -1 off the picture, on
// flat background (most of the window is flat and matches nothing) or for a glyph without ink.
double correlation(const Picture& picture, const Glyph& glyph, int x, int y) {
    if (glyph.w == 0 || glyph.spread <= 0.0 || x < 0 || y < 0 || x + glyph.w > picture.width ||
        y + glyph.h > picture.height) {
        return -1.0;
    }
    const double n = static_cast<double>(glyph.w) * glyph.h;
    const SummedArea& area = picture.area;
    const double sum = SummedArea::box(area.sum, area.width, x, y, glyph.w, glyph.h);
    const double spread = SummedArea::box(area.squares, area.width, x, y, glyph.w, glyph.h) - sum * sum / n;
    if (spread < 1.0) return -1.0;
    double cross = 0;
    for (int j = 0; j < glyph.h; ++j) {
        const float* row = &picture.pixels[static_cast<std::size_t>(y + j) * picture.width + x];
        const double* t = &glyph.centred[static_cast<std::size_t>(j) * glyph.w];
        for (int i = 0; i < glyph.w; ++i) cross += row[i] * t[i];
    }
    return cross / std::sqrt(spread * glyph.spread);
}

std::vector<unsigned> code_points(std::string_view text) {
    std::vector<unsigned> points;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        unsigned point = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < text.size(); ++k) point = (point << 6) | (text[i + k] & 0x3F);
        points.push_back(point);
        i += static_cast<std::size_t>(length);
    }
    return points;
}

// Places of the anchor glyph worth following up, best first, at most this many.
constexpr std::size_t MAX_CANDIDATES = 12;
constexpr double CANDIDATE_SCORE = 0.5;
// How far a glyph may sit from where the anchor puts it, for rounding differences.
constexpr int SLACK_X = 1;
constexpr int SLACK_Y = 1;

}  // namespace

GlyphFinder::GlyphFinder(const std::string& font_file) {
    std::ifstream in(font_file, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    face_offset_ = data_.empty() ? -1 : stbtt_GetFontOffsetForIndex(data_.data(), 0);
    if (face_offset_ < 0) data_.clear();
}

double GlyphFinder::best_match(const Capture& capture, unsigned codepoint, float pixel_height) const {
    stbtt_fontinfo info;
    if (data_.empty() || !stbtt_InitFont(&info, data_.data(), face_offset_)) return -1.0;
    const Glyph glyph = rasterise(info, stbtt_ScaleForPixelHeight(&info, pixel_height), codepoint);
    if (glyph.w == 0 || glyph.w > capture.width || glyph.h > capture.height) return -1.0;
    const Picture picture(capture);
    double best = -1.0;
    for (int y = 0; y + glyph.h <= capture.height; ++y) {
        for (int x = 0; x + glyph.w <= capture.width; ++x)
            best = std::max(best, correlation(picture, glyph, x, y));
    }
    return best;
}

TextMatch GlyphFinder::find_text(const Capture& capture, std::string_view text, float pixel_height) const {
    stbtt_fontinfo info;
    if (data_.empty() || !stbtt_InitFont(&info, data_.data(), face_offset_)) return {};
    const float scale = stbtt_ScaleForPixelHeight(&info, pixel_height);
    // Lay the line out as ImGui does: from a whole pixel, each glyph after the previous one's
    // advance, no kerning. Each glyph then lies at a known fraction of a pixel from the start.
    std::vector<Glyph> glyphs;
    float pen = 0.0f;
    for (unsigned point : code_points(text)) {
        const float offset = rasterise_as_drawn(info, scale, point, 0.0f).x;
        const float left = pen + offset;
        Glyph glyph = rasterise_as_drawn(info, scale, point, left - std::floor(left));
        glyph.x = std::floor(left);
        int advance = 0, bearing = 0;
        stbtt_GetCodepointHMetrics(&info, static_cast<int>(point), &advance, &bearing);
        pen += static_cast<float>(advance) * scale;
        if (glyph.w > 0) glyphs.push_back(std::move(glyph));
    }
    if (glyphs.empty()) return {};
    // Neighbours may reach into each other's boxes (the J after a C): each glyph is matched with
    // the line's coverage over its box, the glyphs blended over each other as the renderer does.
    int line_left = 0, line_top = 0, line_right = 0, line_bottom = 0;
    for (const Glyph& g : glyphs) {
        line_left = std::min(line_left, static_cast<int>(g.x));
        line_top = std::min(line_top, g.y);
        line_right = std::max(line_right, static_cast<int>(g.x) + g.w);
        line_bottom = std::max(line_bottom, g.y + g.h);
    }
    const int line_width = line_right - line_left;
    std::vector<double> clear(static_cast<std::size_t>(line_width) * (line_bottom - line_top), 1.0);
    for (const Glyph& g : glyphs) {
        for (int j = 0; j < g.h; ++j) {
            for (int i = 0; i < g.w; ++i) {
                const std::size_t at = static_cast<std::size_t>(g.y + j - line_top) * line_width +
                                       (static_cast<int>(g.x) + i - line_left);
                clear[at] *= 1.0 - g.centred[static_cast<std::size_t>(j) * g.w + i] / 255.0;
            }
        }
    }
    for (Glyph& g : glyphs) {
        for (int j = 0; j < g.h; ++j) {
            for (int i = 0; i < g.w; ++i) {
                const std::size_t at = static_cast<std::size_t>(g.y + j - line_top) * line_width +
                                       (static_cast<int>(g.x) + i - line_left);
                g.centred[static_cast<std::size_t>(j) * g.w + i] = 1.0 - clear[at];
            }
        }
        centre(g);
    }
    std::erase_if(glyphs, [](const Glyph& g) { return g.spread <= 0.0; });
    if (glyphs.empty()) return {};
    const Picture picture(capture);

    // The glyph with the most ink is searched everywhere; the others only where it puts them.
    const auto anchor = std::max_element(glyphs.begin(), glyphs.end(),
                                         [](const Glyph& a, const Glyph& b) { return a.spread < b.spread; });
    struct Place {
        double score;
        int x, y;
    };
    std::vector<Place> places;
    double anchor_best = -1.0;
    for (int y = 0; y + anchor->h <= capture.height; ++y) {
        for (int x = 0; x + anchor->w <= capture.width; ++x) {
            const double score = correlation(picture, *anchor, x, y);
            anchor_best = std::max(anchor_best, score);
            if (score >= CANDIDATE_SCORE) places.push_back({score, x, y});
        }
    }
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.score > b.score; });
    std::vector<Place> candidates;
    for (const Place& place : places) {
        if (candidates.size() == MAX_CANDIDATES) break;
        const bool near_better = std::any_of(candidates.begin(), candidates.end(), [&](const Place& c) {
            return std::abs(c.x - place.x) < anchor->w && std::abs(c.y - place.y) < anchor->h;
        });
        if (!near_better) candidates.push_back(place);
    }

    TextMatch best;
    best.score = anchor_best;
    for (const Place& candidate : candidates) {
        // Glyphs lie at whole pixels from the line's start (their fractions are in the bitmaps).
        const int origin_x = candidate.x - static_cast<int>(anchor->x);
        const int origin_y = candidate.y - anchor->y;
        TextMatch match{capture.width, capture.height, 0, 0, origin_x, origin_y, 1.0};
        for (const Glyph& glyph : glyphs) {
            const int expected_x = origin_x + static_cast<int>(glyph.x);
            const int expected_y = origin_y + glyph.y;
            double score = -1.0;
            int at_x = expected_x, at_y = expected_y;
            for (int dy = -SLACK_Y; dy <= SLACK_Y; ++dy) {
                for (int dx = -SLACK_X; dx <= SLACK_X; ++dx) {
                    const double s = correlation(picture, glyph, expected_x + dx, expected_y + dy);
                    if (s > score) {
                        score = s;
                        at_x = expected_x + dx;
                        at_y = expected_y + dy;
                    }
                }
            }
            match.score = std::min(match.score, score);
            match.left = std::min(match.left, at_x);
            match.top = std::min(match.top, at_y);
            match.right = std::max(match.right, at_x + glyph.w);
            match.bottom = std::max(match.bottom, at_y + glyph.h);
        }
        if (best.right == 0 || match.score > best.score) best = match;
    }
    return best;
}

}  // namespace geoquill::test

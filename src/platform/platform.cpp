// The parts of the platform layer that every operating system shares.
#include "platform/platform.hpp"

#include <cstdint>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace geoquill {

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

// Characters the diagnostic form escapes although they are valid: controls, format characters,
// separators other than the space, private use and noncharacters (not printable), and the common
// blocks of combining marks, which would otherwise fuse with the quote or the escape before them.
// Not the full Unicode tables: the form is for logs and fatal reports, which only need to show
// every character unambiguously.
constexpr CodeRange ESCAPED_CHARACTERS[] = {
    {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD},   {0x0300, 0x036F},    {0x0483, 0x0489},
    {0x0591, 0x05BD}, {0x0600, 0x0605}, {0x061C, 0x061C},   {0x06DD, 0x06DD},    {0x070F, 0x070F},
    {0x1680, 0x1680}, {0x180E, 0x180E}, {0x1AB0, 0x1AFF},   {0x1DC0, 0x1DFF},    {0x2000, 0x200F},
    {0x2028, 0x202F}, {0x205F, 0x206F}, {0x20D0, 0x20FF},   {0x3000, 0x3000},    {0x3099, 0x309A},
    {0xD800, 0xDFFF}, {0xE000, 0xF8FF}, {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

bool escaped_character(char32_t c) {
    if ((c & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF in every plane
    for (CodeRange range : ESCAPED_CHARACTERS) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

void append_hex(std::string& out, std::uint32_t value) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = lower_hex_digit(value);
        value >>= 4;
    } while (value != 0);
    while (n > 0) out += digits[--n];
}

}  // namespace

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t c;
        // Encoded surrogates pass, so that a Windows path carried as WTF-8 shows its unpaired
        // surrogates as characters (escaped) rather than as bytes.
        std::size_t length = decode_utf8(text, c);
        if (length == 0) {
            out += "\\x";
            out += lower_hex_digit(static_cast<unsigned char>(text[0]) >> 4);
            out += lower_hex_digit(static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (escaped_character(c)) {
                    out += "\\u{";
                    append_hex(out, c);
                    out += '}';
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

}  // namespace geoquill

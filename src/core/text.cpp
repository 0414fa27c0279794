#include "core/text.hpp"

#include <array>

namespace geoquill {

namespace {

// The Unicode White_Space characters in UTF-8. Each entry begins with an ASCII or a lead byte and
// neither can be a continuation byte, so an entry found at either end of the text is always a whole
// character there; an invalid byte matches no entry and so stops the trimming.
// clang-format off
constexpr std::array<std::string_view, 25> WHITE_SPACE_UTF8 = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", "\x20",
    "\xC2\x85",                                       // U+0085
    "\xC2\xA0",                                       // U+00A0
    "\xE1\x9A\x80",                                   // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9",                   // U+2028, U+2029
    "\xE2\x80\xAF",                                   // U+202F
    "\xE2\x81\x9F",                                   // U+205F
    "\xE3\x80\x80",                                   // U+3000
};
// clang-format on

std::size_t leading_white_space(std::string_view text) {
    for (std::string_view space : WHITE_SPACE_UTF8) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t trailing_white_space(std::string_view text) {
    for (std::string_view space : WHITE_SPACE_UTF8) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (std::size_t n = leading_white_space(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_white_space(text)) text.remove_suffix(n);
    return text;
}

}  // namespace geoquill

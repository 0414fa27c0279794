// UTF-8: one walker for every reader of encoded text, one writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace geoquill {

// Decodes the character at the start of `text` into `c` and gives its length in bytes; 0 when the
// bytes there are no character (empty text, a stray or missing continuation byte, an overlong
// form, past U+10FFFF). Encoded surrogates are decoded, so that a Windows path carried as WTF-8
// keeps its unpaired surrogates; Unicode text refuses them (is_valid_utf8).
std::size_t decode_utf8(std::string_view text, char32_t& c);

constexpr bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Whether all of `text` is Unicode text in UTF-8: no surrogates.
bool is_valid_utf8(std::string_view text);

// Appends `c` in UTF-8; a surrogate gets its three-byte form.
void append_utf8(std::string& out, char32_t c);

}  // namespace geoquill

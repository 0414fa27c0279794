// ASCII helpers for protocol words and names, where letter case is ASCII's alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace geoquill {

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `text` spells `lower_word` in any letter case; `lower_word` is in lower case.
constexpr bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
    if (text.size() != lower_word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i]) return false;
    }
    return true;
}

// Whether `text` begins with `lower_prefix` in any letter case; `lower_prefix` is in lower case.
constexpr bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix) {
    return text.size() >= lower_prefix.size() &&
           equals_ignoring_ascii_case(text.substr(0, lower_prefix.size()), lower_prefix);
}

// The value of a hex digit in either case, or -1 when `c` is none.
constexpr int hex_digit_value(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// The hex digit of the low four bits of `value`.
constexpr char lower_hex_digit(unsigned value) {
    return "0123456789abcdef"[value & 0xF];
}
constexpr char upper_hex_digit(unsigned value) {
    return "0123456789ABCDEF"[value & 0xF];
}

}  // namespace geoquill

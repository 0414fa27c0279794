// The one UTF-8 walker and the ASCII helpers that the logger, the platform layer, the number
// syntax and the request frame share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace geoquill {
namespace {

// The input is a string_view, so a row can hold a NUL as an ordinary character. A length of 0
// means that the walker must refuse the input, and the character of such a row is not compared.
struct DecodeCase {
    const char* name;
    std::string_view bytes;
    std::size_t length;  // 0: no character
    char32_t character;
};

// The walker and the validity check differ on surrogates: ED A0 80 decodes here to 0xD800 with
// length 3, while is_valid_utf8 must refuse it. Overlong rows spell a character in more bytes than
// it needs, as C0 AF does for 0x2F. F4 90 80 80 would be 0x110000, one past the largest character.
constexpr DecodeCase DECODE_CASES[] = {
    {"ascii", "a\xE4", 1, U'a'},
    {"nul", std::string_view("\0x", 2), 1, 0},
    {"two_bytes", "\xC3\xA9z", 2, U'\u00E9'},
    {"three_bytes", "\xE4\xB8\xAD", 3, U'\u4E2D'},
    {"four_bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
    {"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
    {"surrogate_decoded", "\xED\xA0\x80", 3, 0xD800},
    {"empty", "", 0, 0},
    {"stray_continuation", "\x80", 0, 0},
    {"overlong_two", "\xC0\xAF", 0, 0},
    {"overlong_three", "\xE0\x80\xAF", 0, 0},
    {"overlong_four", "\xF0\x80\x80\xAF", 0, 0},
    {"past_10ffff", "\xF4\x90\x80\x80", 0, 0},
    {"lead_f5", "\xF5\x80\x80\x80", 0, 0},
    {"cut_off", "\xE4\xB8", 0, 0},
    {"continuation_missing",
     "\xE4"
     "a"
     "\xAD",
     0, 0},
};

TEST(DecodeUtf8, TakesOneCharacterOrNone) {
    for (const DecodeCase& c : DECODE_CASES) {
        // No row expects this start value, so a walker that returns a length without storing a
        // character fails the comparison.
        char32_t decoded = 0xFFFFFFFF;
        EXPECT_EQ(decode_utf8(c.bytes, decoded), c.length) << c.name;
        if (c.length != 0) {
            EXPECT_EQ(static_cast<unsigned>(decoded), static_cast<unsigned>(c.character)) << c.name;
        }
    }
}

TEST(IsValidUtf8, RefusesSurrogatesAndEveryMalformedForm) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("info,geoquill=debug 中文 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("ok\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("ok\xED\xBF\xBF"));
    for (const DecodeCase& c : DECODE_CASES) {
        // The empty row is left out because empty text is valid. The "ok" prefix makes the check
        // walk past good characters before it meets the bad bytes.
        if (c.length == 0 && !c.bytes.empty()) {
            EXPECT_FALSE(is_valid_utf8("ok" + std::string(c.bytes))) << c.name;
        }
    }
}

TEST(AppendUtf8, WritesWhatTheWalkerReadsBack) {
    // The values sit on both sides of each change in encoded length: 0x7F takes one byte and 0x80
    // two, 0x7FF two and 0x800 three, 0xFFFF three and 0x10000 four. 0xDC00 is a surrogate and
    // must survive the round trip too.
    for (char32_t c : {U'\0', U'a', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000',
                       U'\U0010FFFF', static_cast<char32_t>(0xDC00)}) {
        // The leading "x" shows that the function appends rather than overwrites; the walker then
        // starts behind it.
        std::string out = "x";
        append_utf8(out, c);
        char32_t back = 0;
        EXPECT_EQ(decode_utf8(std::string_view(out).substr(1), back), out.size() - 1)
            << static_cast<unsigned>(c);
        EXPECT_EQ(static_cast<unsigned>(back), static_cast<unsigned>(c));
    }
}

TEST(Ascii, FoldsOnlyAsciiLetters) {
    EXPECT_TRUE(equals_ignoring_ascii_case("InFinity", "infinity"));
    EXPECT_FALSE(equals_ignoring_ascii_case("inf", "infinity"));
    EXPECT_FALSE(equals_ignoring_ascii_case("[nf", "{nf"));            // '[' is 'Z' + 1, '{' is 'z' + 1
    EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x89", "\xC3\xA9"));  // É and é stay apart
    EXPECT_TRUE(starts_with_ignoring_ascii_case("LOCATION: /next", "location:"));
    EXPECT_FALSE(starts_with_ignoring_ascii_case("locatio", "location:"));
    // 0x1F gives 'f', so only the low four bits of the argument count.
    EXPECT_EQ(std::string({lower_hex_digit(0xA), upper_hex_digit(0xA), lower_hex_digit(0x1F)}), "aAf");
}

}  // namespace
}  // namespace geoquill

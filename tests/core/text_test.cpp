#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace geoquill {
namespace {

// Every character with the White_Space property, as UTF-8.
// clang-format off
const char* const WHITE_SPACE[] = {
    "\x09", "\x0A", "\x0B", "\x0C", "\x0D", " ",
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};
// clang-format on

TEST(Trim, RemovesEachWhiteSpaceCharacterAtBothEndsAndKeepsItInside) {
    for (const char* space : WHITE_SPACE) {
        std::string s(space);
        std::string text = s + s + "116" + s + ".4" + s + s + s;
        EXPECT_EQ(trim(text), "116" + s + ".4") << testing::PrintToString(s);
    }
}

TEST(Trim, RemovesMixedRuns) {
    std::string all;
    for (const char* space : WHITE_SPACE) all += space;
    EXPECT_EQ(trim(all + "key" + all), "key");
    EXPECT_EQ(trim(all), "");
    EXPECT_EQ(trim(""), "");
}

struct KeptCase {
    const char* name;
    std::string text;
};

// Characters outside the set, including ones whose bytes resemble white space, are never trimmed,
// and a byte that is not UTF-8 ends the trimming from its side.
const KeptCase KEPT[] = {
    {"U+200B zero width space", "\xE2\x80\x8B"},
    {"U+FEFF byte-order mark", "\xEF\xBB\xBF"},
    {"U+180E Mongolian vowel separator", "\xE1\xA0\x8E"},
    {"U+2060 word joiner", "\xE2\x81\xA0"},
    {"U+1F000, ends in the bytes 80 80 like U+2000", "\xF0\x9F\x80\x80"},
    {"U+0100, shares the lead byte of U+0085", "\xC4\x80"},
    {"invalid lead byte", "\xFF"},
    {"lone continuation byte", "\x80"},
    {"U+2000 cut short", "\xE2\x80"},
    {"U+3000 cut short", "\xE3\x80"},
};

TEST(Trim, KeepsCharactersOutsideTheSetAndInvalidBytes) {
    for (const KeptCase& c : KEPT) {
        EXPECT_EQ(trim(c.text), c.text) << c.name;
        EXPECT_EQ(trim(" \xE3\x80\x80" + c.text + "\xE2\x80\x80\t"), c.text) << c.name;
        std::string inner = c.text + " x " + c.text;
        EXPECT_EQ(trim("\n" + inner + "\xC2\xA0"), inner) << c.name;
    }
}

}  // namespace
}  // namespace geoquill

/*
 * Checks the text made from system error codes, from strings quoted for debugging and from a fatal
 * stop, and that the process can find its own binary. The error and quoting tests walk tables of
 * inputs with exact expected strings, so one changed character fails its row. The tests share no
 * state and can run in any order; the fatal stop runs in a child process because it ends the
 * process that calls it.
 */
#include "platform/platform.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace geoquill {
namespace {

// One code yields two texts, the plain description and the structured debug form. The row for 9999
// covers a code without a message of its own, which gets the kind Uncategorized.
struct ErrorCase {
    int code;
    const char* description;
    const char* debug_text;
};

// glibc's messages in the C locale the tests run in.
const ErrorCase ERROR_CASES[] = {
    {ENOENT, "No such file or directory (os error 2)",
     R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
    {EACCES, "Permission denied (os error 13)",
     R"(Os { code: 13, kind: PermissionDenied, message: "Permission denied" })"},
    {EISDIR, "Is a directory (os error 21)",
     R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
    {ENOSPC, "No space left on device (os error 28)",
     R"(Os { code: 28, kind: StorageFull, message: "No space left on device" })"},
    {9999, "Unknown error 9999 (os error 9999)",
     R"(Os { code: 9999, kind: Uncategorized, message: "Unknown error 9999" })"},
};

TEST(OsError, DescribesTheCodeWithTheSystemMessage) {
    for (const ErrorCase& c : ERROR_CASES) {
        OsError error = os_error(c.code);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.debug_text(), c.debug_text);
    }
}

struct QuoteCase {
    const char* name;
    std::string text;
    const char* quoted;
};

using namespace std::string_literals;

const QuoteCase QUOTE_CASES[] = {
    {"plain", "/tmp/a b/config.json", R"("/tmp/a b/config.json")"},
    {"Windows folder", R"(C:\Tools\config.json)", R"("C:\\Tools\\config.json")"},
    {"quotes", R"(a"b'c)", R"("a\"b\'c")"},
    {"named controls", "\t\n\r\0"s, R"("\t\n\r\0")"},
    {"other controls", "\x01\x1B\x7F", R"("\u{1}\u{1b}\u{7f}")"},
    {"C1 control and no-break space", "\xC2\x85\xC2\xA0", R"("\u{85}\u{a0}")"},
    {"format characters", "\xE2\x80\x8B\xEF\xBB\xBF", R"("\u{200b}\u{feff}")"},
    {"line separator and ideographic space", "\xE2\x80\xA8\xE3\x80\x80", R"("\u{2028}\u{3000}")"},
    {"combining mark", "e\xCC\x81", R"("e\u{301}")"},
    {"Chinese and emoji unchanged", "配置\xF0\x9F\x98\x80", "\"配置\xF0\x9F\x98\x80\""},
    {"bytes that are not UTF-8", "a\xFF\xC3", R"("a\xff\xc3")"},
    {"unpaired surrogate as WTF-8", "\xED\xA0\x80", R"("\u{d800}")"},
    {"noncharacter", "\xEF\xBF\xBE", R"("\u{fffe}")"},
};

TEST(DebugQuoted, EscapesWhatWouldBeAmbiguous) {
    for (const QuoteCase& c : QUOTE_CASES) {
        EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.name;
    }
}

TEST(ExecutablePath, IsTheRunningBinary) {
    auto path = executable_path();
    ASSERT_TRUE(path.has_value()) << path.error().description;
    EXPECT_TRUE(path->is_absolute());
    // Compares the files themselves rather than the spelling of the paths, so a symbolic link on
    // the way does no harm.
    EXPECT_TRUE(std::filesystem::equivalent(*path, TEST_BINARY)) << *path;
}

TEST(FatalStop, WritesTheTextAndALineFeedAndExitsWith101) {
    // The matcher sees everything the child wrote to standard error, so extra output fails as
    // well.
    EXPECT_EXIT(fatal_stop("获取exe目录失败"), testing::ExitedWithCode(101),
                testing::Eq("获取exe目录失败\n"));
}

}  // namespace
}  // namespace geoquill

/*
 * Drives saving and loading of the settings file on real folders and compares the exact bytes,
 * error texts and folder listings that result. Plain cases run in the test process; those that
 * need mounts, a full disk or another user run in a child, which sends back one line of findings
 * for the parent to compare. The kill cases copy the probe program into a folder and interrupt its
 * saves, then check which key survived and what was left behind. The last cases run the probe from
 * a different working directory to show which folder it uses.
 */
#include "config/config.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "support/child_process.hpp"
#include "support/mounts.hpp"
#include "support/temp_folder.hpp"

namespace geoquill {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::listing;
using test::read_bytes;
using test::TempFolder;
using test::write_bytes;

// The error text for an OS error, built from the C library rather than from the store's own code.
std::string write_failure(int code) {
    // For EISDIR on Linux, number 21, this gives "写入文件失败: Is a directory (os error 21)".
    return "写入文件失败: "s + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// gtest builds a new fixture object for each case, so each one starts with its own folder and no
// settings file.
class ConfigStore : public ::testing::Test {
  protected:
    fs::path file() const { return folder_.path() / "config.json"; }
    // Loading reports no error: an unusable file comes back as a default Config, so callers see an
    // empty key.
    std::string load_from_bytes(std::string_view bytes) {
        write_bytes(file(), bytes);
        return load_config_from(file()).api_key;
    }

    TempFolder folder_;
};

// One file content and the key that loading must give for it.
struct ReadCase {
    const char* name;
    // A std::string so that the UTF-16 and NUL rows keep their zero bytes.
    std::string bytes;
    std::string key;  // empty: the file is unusable (every unusable case holds the key "k" somehow)
};

const ReadCase READ_CASES[] = {
    {"object", R"({"api_key":"k"})", "k"},
    {"written form", "{\n  \"api_key\": \"k\"\n}", "k"},
    {"white space around", " \r\n\t{\"api_key\":\"k\"}\r\n \t", "k"},
    {"after nested unknown members",
     R"({"a":{"b":[1,{"api_key":5}],"c":null},"a":[[]],"version":2,"api_key":"k","z":{"api_key":null}})",
     "k"},
    {"escaped name is the same member", R"({"api\u005fkey":"k"})", "k"},
    {"name in other case is another member", R"({"API_KEY":"x","Api_Key":1,"api_key":"k"})", "k"},
    {"array of one string", R"(["k"])", "k"},
    {"spaces kept", R"({"api_key":"  k k  "})", "  k k  "},
    {"escapes decoded", R"({"api_key":"k\"\\\/\t\u001b\u007f"})", "k\"\\/\t\x1B\x7F"},
    {"surrogate pair decoded", R"({"api_key":"k\ud83d\ude00"})", "k\xF0\x9F\x98\x80"},
    {"non-ASCII kept", R"({"api_key":"k密钥"})", "k密钥"},
    {"empty key", R"({"api_key":""})", ""},
    {"empty file", "", ""},
    {"only white space", " \n\t\r\n", ""},
    {"byte-order mark", "\xEF\xBB\xBF{\"api_key\":\"k\"}", ""},
    {"UTF-16 with byte-order mark", "\xFF\xFE{\0\"\0a\0p\0i\0_\0k\0e\0y\0\"\0:\0\"\0k\0\"\0}\0"s, ""},
    {"UTF-16 without byte-order mark", "{\0\"\0a\0p\0i\0_\0k\0e\0y\0\"\0:\0\"\0k\0\"\0}\0"s, ""},
    {"invalid UTF-8 in a skipped member", "{\"note\":\"\xFF\",\"api_key\":\"k\"}", ""},
    {"invalid UTF-8 in the key", "{\"api_key\":\"k\xC3\"}", ""},
    {"form feed before the value", "\f{\"api_key\":\"k\"}", ""},
    {"vertical tab after the value", "{\"api_key\":\"k\"}\v", ""},
    {"NUL after the value", "{\"api_key\":\"k\"}\0"s, ""},
    {"second value", R"({"api_key":"k"} {})", ""},
    {"key twice", R"({"api_key":"k","api_key":"j"})", ""},
    {"key twice with equal values", R"({"api_key":"k","api_key":"k"})", ""},
    {"key twice, first null", R"({"api_key":null,"api_key":"k"})", ""},
    {"key twice via escape", R"({"api_key":"k","api\u005fkey":"k"})", ""},
    {"empty array", "[]", ""},
    {"array of two strings", R"(["k","k"])", ""},
    {"array of null", "[null]", ""},
    {"array of a number", "[1]", ""},
    {"trailing comma in object", R"({"api_key":"k",})", ""},
    {"trailing comma in array", R"(["k",])", ""},
    {"block comment", "{/* key */\"api_key\":\"k\"}", ""},
    {"line comment", "{\"api_key\":\"k\"}\n// key", ""},
    {"single quotes", "{'api_key':'k'}", ""},
    {"raw tab in the key", "{\"api_key\":\"k\tk\"}", ""},
    {"invalid escape", R"({"api_key":"k\q"})", ""},
    {"number outside the grammar", R"({"n":+1,"api_key":"k"})", ""},
    {"key missing", R"({"API_KEY":"k"})", ""},
    {"key null", R"({"api_key":null,"k":"k"})", ""},
    {"key a number", R"({"api_key":1})", ""},
    {"key an object", R"({"api_key":{"api_key":"k"}})", ""},
    {"key an array", R"({"api_key":["k"]})", ""},
    {"top-level string", R"("k")", ""},
    {"top-level true", "true", ""},
    {"lone surrogate escape in the key", R"({"api_key":"k\ud800"})", ""},
    {"lone low surrogate escape in the key", R"({"api_key":"\udfffk"})", ""},
    {"lone surrogate escape in a member name", R"({"\udc00":1,"api_key":"k"})", ""},
};

// The rows share one path, each overwriting the bytes of the row before.
TEST_F(ConfigStore, ReadsTheFileByTheStrictRules) {
    for (const ReadCase& c : READ_CASES) {
        EXPECT_EQ(load_from_bytes(c.bytes), c.key) << c.name;
    }
}

TEST_F(ConfigStore, MissingFileGivesTheDefaultAndCreatesNothing) {
    EXPECT_EQ(load_config_from(file()).api_key, "");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ConfigStore, FollowsLinksWhenReading) {
    write_bytes(folder_.path() / "real.json", R"({"api_key":"linked"})");
    // The relative target is resolved from the link's own folder, not from the working directory.
    // Once real.json is removed the link dangles, and that must read like a missing file.
    fs::create_symlink("real.json", file());
    EXPECT_EQ(load_config_from(file()).api_key, "linked");
    fs::remove(folder_.path() / "real.json");
    EXPECT_EQ(load_config_from(file()).api_key, "");
}

// A FIFO of that name must not stall the start waiting for a writer.
TEST_F(ConfigStore, FifoReadsAsDefault) {
    // Mode 0600 lets the owner open the FIFO, so the empty key comes from what the file is and not
    // from a permission error.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0) << std::strerror(errno);
    EXPECT_EQ(load_config_from(file()).api_key, "");
}

// The save must fail with the system's own error for a directory, and the exact listing shows that
// no temporary file stays beside it.
TEST_F(ConfigStore, FolderNamedConfigJsonIsNeitherReadNorReplaced) {
    fs::create_directory(file());
    write_bytes(file() / "inside", "x");
    EXPECT_EQ(load_config_from(file()).api_key, "");
    auto saved = save_config_to(file(), Config{"k"});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), write_failure(EISDIR));
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_EQ(listing(folder_.path()), "config.json");
}

// A key and the exact bytes that saving it must produce.
struct WriteCase {
    const char* name;
    std::string key;
    std::string file;
};

// The written form has two spaces of indent and no line feed at the end. Only the quote, the
// backslash and controls below 0x20 are escaped, with the short form where JSON has one and
// lower-case hex otherwise; DEL, the solidus and non-ASCII text go out as they are.
const WriteCase WRITE_CASES[] = {
    {"plain", "0123abcdef", "{\n  \"api_key\": \"0123abcdef\"\n}"},
    {"empty", "", "{\n  \"api_key\": \"\"\n}"},
    {"quote, backslash, tab", "a\"b\\c\td", "{\n  \"api_key\": \"a\\\"b\\\\c\\td\"\n}"},
    {"named control escapes", "\b\f\n\r", "{\n  \"api_key\": \"\\b\\f\\n\\r\"\n}"},
    {"other controls as \\u00xx", "\x01\x1B\x1F\0"s, "{\n  \"api_key\": \"\\u0001\\u001b\\u001f\\u0000\"\n}"},
    {"DEL, solidus and non-ASCII unchanged", "\x7F/高德\xF0\x9F\x98\x80\xC2\xA0",
     "{\n  \"api_key\": \"\x7F/高德\xF0\x9F\x98\x80\xC2\xA0\"\n}"},
    {"spaces at the ends", "  k  ", "{\n  \"api_key\": \"  k  \"\n}"},
};

// For the empty key, reading back "" would also be the result of a broken file, so the comparison
// of bytes is what proves that row. The last check ties serialize_config to what reaches the disk.
TEST_F(ConfigStore, WritesExactlyTheWrittenFormAndReadsItBack) {
    for (const WriteCase& c : WRITE_CASES) {
        // Each save lands on the previous row's file, so a shorter text after a longer one also
        // shows that no old tail remains.
        ASSERT_TRUE(save_config_to(file(), Config{c.key}).has_value()) << c.name;
        EXPECT_EQ(read_bytes(file()), c.file) << c.name;
        EXPECT_EQ(load_config_from(file()).api_key, c.key) << c.name;
        EXPECT_EQ(serialize_config(Config{c.key}), c.file) << c.name;
    }
}

// Nothing of the old content is merged: unknown members such as version and proxy are dropped, and
// content that does not parse is no obstacle to saving.
TEST_F(ConfigStore, SavingReplacesWhateverTheFileHeld) {
    const std::string written = "{\n  \"api_key\": \"new\"\n}";
    for (std::string old : {R"({"version":2,"api_key":"old","proxy":{"host":"h"}})", R"(["old"])",
                            "\xEF\xBB\xBF not json at all, and longer than the new content"}) {
        write_bytes(file(), old);
        ASSERT_TRUE(save_config_to(file(), Config{"new"}).has_value());
        EXPECT_EQ(read_bytes(file()), written);
    }
    EXPECT_EQ(listing(folder_.path()), "config.json");  // no temporary file left behind
}

TEST_F(ConfigStore, SavedFileIsReadableAndWritableByItsOwnerOnly) {
    ASSERT_TRUE(save_config_to(file(), Config{"k"}).has_value());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Widens the file to 0644, so the second save has to bring it back to 0600 instead of carrying
    // over the mode of the file it replaces.
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    ASSERT_TRUE(save_config_to(file(), Config{"j"}).has_value());
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// The in-place rewrite wrote through a link; the replacement must too, and keep the link.
TEST_F(ConfigStore, SavingThroughALinkReplacesItsTarget) {
    fs::create_directory(folder_.path() / "elsewhere");
    // The target lies in a different folder and under a different name from the link, so a save
    // that renamed onto the link's own path would leave this file with the old key.
    fs::path target = folder_.path() / "elsewhere" / "settings.json";
    write_bytes(target, R"({"api_key":"old"})");
    fs::create_symlink(target, file());
    ASSERT_TRUE(save_config_to(file(), Config{"new"}).has_value());
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_bytes(target), "{\n  \"api_key\": \"new\"\n}");
    // Looks in the target's folder, where a temporary file for the replacement could have been
    // left.
    EXPECT_EQ(listing(folder_.path() / "elsewhere"), "settings.json");
}

// Text typed into the window is always UTF-8; other bytes must give an error, not a crash.
TEST_F(ConfigStore, KeyThatIsNotUtf8IsRefusedBeforeTheFileIsTouched) {
    // The old key is put there first so that loading it afterwards proves the refused save changed
    // nothing.
    write_bytes(file(), R"({"api_key":"old"})");
    auto saved = save_config_to(file(), Config{"k\xFF"});
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("序列化失败: ")) << saved.error();
    // The text must carry some detail after the prefix, whatever its wording.
    EXPECT_GT(saved.error().size(), std::string("序列化失败: ").size());
    EXPECT_EQ(load_config_from(file()).api_key, "old");
    // serialize_config does not refuse such a key itself: it replaces the bad byte with U+FFFD,
    // the bytes EF BF BD. Saving must therefore detect the problem separately, or it would store a
    // key that differs from the one given.
    EXPECT_EQ(deserialize_config(serialize_config(Config{"k\xFF"}))->api_key, "k\xEF\xBF\xBD");
}

// Listens in on the settings logger through an extra sink that keeps the formatted records in
// memory.
class ConfigStoreLog : public ConfigStore {
  protected:
    void SetUp() override {
        // Makes info records pass even if the logger was set to a stricter level before.
        logger_.set_level(spdlog::level::info);
        sink_->set_pattern("%n|%l|%v");
        logger_.sinks().push_back(sink_);
    }
    void TearDown() override {
        // Takes off the last sink, which is the one added by SetUp as long as a case adds none
        // after it. The level is restored too, because the logger is shared beyond this case.
        logger_.sinks().pop_back();
        logger_.set_level(level_);
    }
    std::vector<std::string> records() { return sink_->last_formatted(); }

    // Must stay declared before level_, which is initialised from it. That happens during
    // construction, before SetUp changes the level, so level_ holds the value to restore.
    spdlog::logger& logger_ = log_target("geoquill::config");
    spdlog::level::level_enum level_ = logger_.level();
    // Keeps the last 8 records; a case that logs more would lose the oldest ones and count too
    // few.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
};

// The folder name holds a double quote, a backslash and a single quote, each of which must appear
// escaped in the record. Comparing the whole record also shows that the key "secret" is not
// logged.
TEST_F(ConfigStoreLog, SuccessfulSaveLogsTheQuotedPathAndFailuresLogNothing) {
    fs::path odd = folder_.path() / "a\"b\\c'd";
    fs::create_directory(odd);
    ASSERT_TRUE(save_config_to(odd / "config.json", Config{"secret"}).has_value());
    std::vector<std::string> logged = records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "geoquill::config|info|API Key 已保存到: \"" + folder_.path().string() +
                             "/a\\\"b\\\\c\\'d/config.json\"\n");

    // A folder in the file's place makes the next save fail. The sink still holds the first
    // record, so a count of 1 means that the failure added none.
    fs::create_directory(file());
    EXPECT_FALSE(save_config_to(file(), Config{"secret"}).has_value());
    EXPECT_EQ(records().size(), 1u);
}

// Refusals that permission bits alone would not make under root: a read-only mount, a full disk
// and an unprivileged user. Each runs in a child process, which reports what it saw.
class ConfigStoreRefusal : public ConfigStore {
  protected:
    // The child's findings as one line: the save's outcome, the key read afterwards, the folder.
    static std::string findings(const fs::path& folder, const fs::path& file, const std::string& key) {
        // The save has to finish first, since the key and the listing describe what it left. A
        // successful save of "old" gives "saved|old|config.json"; a failed one to a file that does
        // not exist gives the error, an empty key and the listing.
        auto saved = save_config_to(file, Config{key});
        return (saved ? std::string("saved") : saved.error()) + "|" + load_config_from(file).api_key + "|" +
               listing(folder);
    }

    // A child that could not set up its surroundings gives a reason to skip instead of findings to
    // compare.
    void expect_report(const test::ChildReport& report, const std::string& expected) {
        if (report.skip_reason) GTEST_SKIP() << *report.skip_reason;
        EXPECT_EQ(report.text, expected);
    }
};

// The first save runs while the mount is still writable, so that there is an old key to keep. The
// second path, other.json, does not exist, hence the empty key between the two bars in the last
// expected line.
TEST_F(ConfigStoreRefusal, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    fs::path folder = folder_.path();
    auto report = test::run_in_child([&] {
        if (auto why = test::enter_private_tmpfs(folder, "size=64k,mode=0755")) return test::skip(*why);
        std::string first = findings(folder, folder / "config.json", "old");
        if (auto why = test::remount_read_only(folder)) return test::skip(*why);
        std::string existing = findings(folder, folder / "config.json", "new");
        std::string fresh = findings(folder, folder / "other.json", "new");
        return first + "\n" + existing + "\n" + fresh;
    });
    expect_report(report, "saved|old|config.json\n" + write_failure(EROFS) + "|old|config.json\n" +
                              write_failure(EROFS) + "||config.json");
}

// The old key must survive a save that fails after the new content was started.
TEST_F(ConfigStoreRefusal, FullDiskKeepsTheOldKey) {
    fs::path folder = folder_.path();
    auto report = test::run_in_child([&] {
        if (auto why = test::enter_private_tmpfs(folder, "size=16k,mode=0755")) return test::skip(*why);
        std::string first = findings(folder, folder / "config.json", "old");
        // A key of 256 KiB cannot fit in a 16 KiB file system, so the write runs out of room. The
        // listing must then show config.json alone, without the partial new file.
        std::string big = findings(folder, folder / "config.json", std::string(256 * 1024, 'x'));
        return first + "\n" + big;
    });
    expect_report(report, "saved|old|config.json\n" + write_failure(ENOSPC) + "|old|config.json");
}

// A file or folder the user may not write is not replaced, even where renaming over it would work.
TEST_F(ConfigStoreRefusal, FileOrFolderTheUserMayNotWriteIsNotReplaced) {
    const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const fs::perms open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
    fs::path base = folder_.path();
    // The unprivileged user in the child needs search permission on this folder to reach the two
    // below it.
    fs::permissions(base, open_folder);

    // A writable folder holding a read-only file.
    fs::path writable = base / "writable";
    fs::create_directory(writable);
    // Anyone may create and rename files here, so the refusal can come only from the mode of the
    // file itself.
    fs::permissions(writable, fs::perms::all);
    write_bytes(writable / "config.json", R"({"api_key":"old"})");
    fs::permissions(writable / "config.json", read_only);

    // A read-only folder, with and without a file that is itself readable.
    fs::path locked = base / "locked";
    fs::create_directory(locked);
    write_bytes(locked / "config.json", R"({"api_key":"old"})");
    fs::permissions(locked / "config.json", read_only);
    // Done after the file is written, because without root the test could not create it in a
    // folder of mode 0555.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    auto report = test::run_in_child([&] {
        // Root passes over permission bits, so the child gives it up first. A run that is already
        // unprivileged can go straight on: the modes set above refuse the owner as well.
        if (::geteuid() == 0) {
            if (auto why = test::drop_privileges()) return test::skip(*why);
        }
        return findings(writable, writable / "config.json", "new") + "\n" +
               findings(locked, locked / "config.json", "new") + "\n" +
               findings(locked, locked / "new.json", "new");
    });
    expect_report(report, write_failure(EACCES) + "|old|config.json\n" + write_failure(EACCES) +
                              "|old|config.json\n" + write_failure(EACCES) + "||config.json");
    EXPECT_EQ(read_bytes(writable / "config.json"), R"({"api_key":"old"})");
}

// A folder that takes no new file may still hold a file the user may write: that save works.
TEST_F(ConfigStoreRefusal, WritableFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
    fs::path folder = folder_.path() / "locked";
    fs::create_directory(folder);
    // This text is 27 bytes and the new one 22, so writing over it must also shorten the file, or
    // the leftover bytes would make it unusable.
    write_bytes(folder / "config.json", R"({"api_key":"old","other":1})");
    fs::permissions(folder / "config.json", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::group_write |
                                                fs::perms::others_read | fs::perms::others_write);
    // Under root, the child's user is not the owner and gets only read and search permission from
    // 0755. Run without root, the user owns the folder and can create files in it; the expected
    // line is the same.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);

    auto report = test::run_in_child([&] {
        if (::geteuid() == 0) {
            if (auto why = test::drop_privileges()) return test::skip(*why);
        }
        return findings(folder, folder / "config.json", "new");
    });
    expect_report(report, "saved|new|config.json");
    EXPECT_EQ(read_bytes(folder / "config.json"), "{\n  \"api_key\": \"new\"\n}");
}

// With the folder refusing new files and no room left on the disk: a key that needs more room
// than the file holds fails before the old one is touched, and one that fits is saved.
struct FullDiskCase {
    const char* name;
    std::string key;
    std::string outcome;  // the save's outcome and the key read afterwards
};

// Each case runs in its own child with a new 16 KiB file system, so the filler and the result of
// one do not reach the next. With 4 KiB pages, the 8192-character key needs more than the one page
// the old file holds, while the text for "k" is 20 bytes against 22 and fits.
TEST_F(ConfigStoreRefusal, InPlaceRewriteOnAFullDiskKeepsTheOldKeyOrSavesWhatFits) {
    const FullDiskCase cases[] = {
        {"longer key, needing more room", std::string(8192, 'x'), write_failure(ENOSPC) + "|old"},
        {"shorter key", "k", "saved|k"},
    };
    fs::path folder = folder_.path();
    for (const FullDiskCase& c : cases) {
        auto report = test::run_in_child([&] {
            if (auto why = test::enter_private_tmpfs(folder, "size=16k,mode=0755")) return test::skip(*why);
            fs::path file = folder / "config.json";
            // Must come before the filler, which leaves no room for a first save.
            if (!save_config_to(file, Config{"old"})) return "cannot save the old key"s;
            const std::string old_bytes = *read_bytes(file);
            int filler = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string chunk(4096, 'f');
            // Short writes count as progress; the loop ends when write returns zero or an error,
            // which is when the disk is full.
            while (::write(filler, chunk.data(), chunk.size()) > 0) {
            }
            ::close(filler);
            if (::geteuid() == 0) {
                // The owner of the file, but not of the folder, which takes no new file from it.
                if (::chown(file.c_str(), 65534, 65534) != 0) return "chown: "s + std::strerror(errno);
                if (auto why = test::drop_privileges()) return test::skip(*why);
            }
            std::string seen = findings(folder, file, c.key);
            const std::string now = read_bytes(file).value_or("unreadable");
            // Compares bytes because the key alone can hide a difference: a file padded with white
            // space would still load as the same key. The added text then breaks the match with
            // the expected report.
            if (now != old_bytes && now != serialize_config(Config{c.key}))
                seen += "|file neither old nor new";
            return seen;
        });
        // Called in the test body, this ends the whole test, so the remaining case is not tried
        // either.
        if (report.skip_reason) GTEST_SKIP() << *report.skip_reason;
        EXPECT_EQ(report.text, c.outcome + "|config.json,filler") << c.name;
    }
}

// The settings file bind-mounted from elsewhere cannot be renamed over; it is rewritten.
TEST_F(ConfigStoreRefusal, BindMountedFileIsRewrittenInPlace) {
    fs::path folder = folder_.path();
    auto report = test::run_in_child([&] {
        if (auto why = test::enter_private_mounts()) return test::skip(*why);
        // This content is hidden by the mount that follows. From then on config.json and
        // mounted.json are the same file, and Linux refuses a rename onto a mount point.
        write_bytes(folder / "config.json", R"({"api_key":"covered"})");
        write_bytes(folder / "mounted.json", R"({"api_key":"old, and longer than the new key"})");
        if (auto why = test::bind_mount(folder / "mounted.json", folder / "config.json"))
            return test::skip(*why);
        std::string seen = findings(folder, folder / "config.json", "new");
        // Reads through the other name to show that the new key reached the mounted file itself,
        // with nothing left of its longer old text.
        return seen + "|" + read_bytes(folder / "mounted.json").value_or("unreadable");
    });
    expect_report(report, "saved|new|config.json,mounted.json|{\n  \"api_key\": \"new\"\n}");
}

// Saves killed at random moments, as the application could be, in both ways of saving.
struct KilledSaveCase {
    const char* name;
    bool folder_takes_new_files;
};

const KilledSaveCase KILLED_SAVE_CASES[] = {
    {"renamed into place", true},
    {"rewritten in place", false},
};

class ConfigStoreKilled : public ConfigStoreRefusal {
  protected:
    static constexpr int KILLS = 120;
    // The keys differ greatly in length, 5 bytes against 96, so the written files are 24 and 115
    // bytes. A save cut off halfway would leave a mixture that loads as neither key.
    static inline const std::string SHORT_KEY = "short";
    static inline const std::string LONG_KEY = std::string(90, 'L') + "密钥";

    // Kills the probe's save cycle KILLS times; after each kill the file must hold one of the two
    // keys and the folder at most one temporary file. Returns what went wrong, if anything.
    static std::string kill_saves(const fs::path& probe, const fs::path& folder) {
        // Reported with a failure so that the same sequence of delays can be drawn again; the
        // moment a kill lands still depends on the scheduler.
        const unsigned seed = std::random_device{}();
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> delay_us(0, 3000);
        // Limits the time on a slow machine, so fewer than KILLS rounds may run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int lost = 0;
        std::string first_lost;
        std::size_t most_temporaries = 0;
        for (int kill = 0; kill < KILLS && std::chrono::steady_clock::now() < deadline; ++kill) {
            std::string ended = test::kill_after_first_output(probe, {"cycle", SHORT_KEY, LONG_KEY}, folder,
                                                              std::chrono::microseconds(delay_us(random)));
            // An empty result means that the probe was still saving when killed. Otherwise it
            // ended by itself, for example after a failed save, and further rounds would prove
            // nothing.
            if (!ended.empty()) return "probe not killed while saving: " + ended;
            std::string key = load_config_from(folder / "config.json").api_key;
            // The count goes up only when neither key is found, and only the first such file is
            // kept for the report.
            if (key != SHORT_KEY && key != LONG_KEY && lost++ == 0) {
                first_lost = debug_quoted(read_bytes(folder / "config.json").value_or("nothing"));
            }
            std::size_t temporaries = 0;
            for (const auto& entry : fs::directory_iterator(folder)) {
                // Adds 1 for a name with the temporary prefix and 0 for the rest.
                temporaries += entry.path().filename().string().starts_with(".config.json.");
            }
            // Keeps the highest count seen after a kill. More than one would mean that leftovers
            // pile up instead of being cleared by later saves.
            most_temporaries = std::max(most_temporaries, temporaries);
        }
        std::string problems;
        if (lost > 0)
            problems += std::to_string(lost) + " kills lost the key, first leaving " + first_lost + "; ";
        if (most_temporaries > 1) problems += std::to_string(most_temporaries) + " temporary files left; ";
        // The seed is added only to an existing complaint, since the caller takes an empty string
        // as success.
        if (!problems.empty()) problems += "seed " + std::to_string(seed);
        return problems;
    }
};

TEST_F(ConfigStoreKilled, KilledSaveKeepsOneOfTheKeysAndAtMostOneTemporaryFile) {
    const fs::perms open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder_.path(), open_folder);
    for (const KilledSaveCase& c : KILLED_SAVE_CASES) {
        fs::path folder = folder_.path() / (c.folder_takes_new_files ? "open" : "locked");
        fs::create_directory(folder);
        // The probe saves beside its own executable, so it has to be copied into the folder under
        // test.
        fs::copy_file(CONFIG_PROBE, folder / "config_probe");
        ASSERT_TRUE(save_config_to(folder / "config.json", Config{SHORT_KEY}).has_value());
        if (!c.folder_takes_new_files) {
            if (::geteuid() == 0) {
                // Hands the file to the user that the child will become; otherwise that user could
                // not rewrite it in place.
                ASSERT_EQ(::chown((folder / "config.json").c_str(), 65534, 65534), 0);
            }
            // Comes after the copy and the first save, which both need to create files here.
            // Removing the owner's write bit matters when the tests run without root, as the owner
            // is then the one saving.
            fs::permissions(folder, open_folder & ~fs::perms::owner_write);
        }

        auto report = test::run_in_child([&] {
            if (!c.folder_takes_new_files && ::geteuid() == 0) {
                if (auto why = test::drop_privileges()) return test::skip(*why);
            }
            std::string problems = kill_saves(folder / "config_probe", folder);
            // The next save that runs to its end removes what a killed one left.
            auto saved = test::run_program(folder / "config_probe", {"save", "after"}, folder);
            return problems + "|" + saved.value_or("probe failed") + "|" +
                   load_config_from(folder / "config.json").api_key + "|" + listing(folder);
        });
        if (report.skip_reason) GTEST_SKIP() << *report.skip_reason;
        // The leading bar follows an empty list of problems. The exact listing shows that the last
        // save left no temporary file from the killed ones.
        EXPECT_EQ(report.text, "|saved|after|config.json,config_probe") << c.name;
    }
}

// Nothing coordinates two copies of the program saving at once, yet the file always holds a key
// that one of them saved, and neither save fails.
TEST_F(ConfigStoreKilled, TwoCopiesSavingAtOnceLeaveOneOfTheirKeys) {
    fs::path folder = folder_.path() / "app";
    fs::create_directory(folder);
    fs::copy_file(CONFIG_PROBE, folder / "config_probe");
    ASSERT_TRUE(save_config_to(folder / "config.json", Config{SHORT_KEY}).has_value());
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 5000);
    for (int round = 0; round < 30; ++round) {
        const auto first_delay = std::chrono::microseconds(delay_us(random));
        const auto second_delay = std::chrono::microseconds(delay_us(random));
        std::string second_ended;
        // Runs on its own thread because the helper returns only after its probe has ended, and
        // the two probes are meant to save at the same time.
        std::thread second([&] {
            second_ended = test::kill_after_first_output(folder / "config_probe",
                                                         {"cycle", "second", LONG_KEY}, folder, second_delay);
        });
        std::string first_ended = test::kill_after_first_output(
            folder / "config_probe", {"cycle", SHORT_KEY, "first"}, folder, first_delay);
        // After this neither probe is running and second_ended may be read, so the file checked
        // below no longer changes.
        second.join();
        EXPECT_EQ(first_ended, "") << "round " << round;
        EXPECT_EQ(second_ended, "") << "round " << round;
        std::string key = load_config_from(folder / "config.json").api_key;
        // Each probe alternates between two keys of its own, and the last save before the kills
        // may be from either, so all four are accepted.
        EXPECT_TRUE(key == SHORT_KEY || key == "first" || key == "second" || key == LONG_KEY)
            << "round " << round << ": " << debug_quoted(read_bytes(folder / "config.json").value_or(""));
    }
    // One save without competition must succeed and clear away whatever the killed probes left.
    EXPECT_EQ(test::run_program(folder / "config_probe", {"save", "after"}, folder), "saved");
    EXPECT_EQ(listing(folder), "config.json,config_probe");
}

// The store as the application runs it: beside the executable, never in the working directory.
class ConfigStoreBesideExecutable : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(exe_folder());
        fs::create_directory(work_folder());
        fs::copy_file(CONFIG_PROBE, probe());
        write_bytes(work_folder() / "config.json", R"({"api_key":"from the working directory"})");
    }
    fs::path exe_folder() const { return root_.path() / "app"; }
    fs::path work_folder() const { return root_.path() / "work"; }
    fs::path probe() const { return exe_folder() / "config_probe"; }
    // Returns what the probe printed. A failed run gives no value, which does not compare equal to
    // an empty output.
    std::optional<std::string> run(std::vector<std::string> arguments) {
        return test::run_program(probe(), arguments, work_folder());
    }

    TempFolder root_;
};

TEST_F(ConfigStoreBesideExecutable, PathIsConfigJsonInTheExecutablesFolder) {
    EXPECT_EQ(run({"path"}), (exe_folder() / "config.json").string());
}

TEST_F(ConfigStoreBesideExecutable, LoadsAndSavesBesideTheExecutableOnly) {
    // Empty although the working directory holds a key, so that file was not read; the next check
    // shows that loading did not create one either.
    EXPECT_EQ(run({"load"}), "");
    EXPECT_FALSE(fs::exists(exe_folder() / "config.json"));

    // The key holds a space, quotes and non-ASCII text, so it must survive being passed as one
    // argument as well as the escaping in the file.
    EXPECT_EQ(run({"save", "k1 \"密钥\""}), "saved");
    EXPECT_EQ(read_bytes(exe_folder() / "config.json"), "{\n  \"api_key\": \"k1 \\\"密钥\\\"\"\n}");
    EXPECT_EQ(run({"load"}), "k1 \"密钥\"");
    EXPECT_EQ(read_bytes(work_folder() / "config.json"), R"({"api_key":"from the working directory"})");
}

}  // namespace
}  // namespace geoquill

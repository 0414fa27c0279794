// What geoquill takes from the operating system, one header for every platform:
//   - the running executable's path
//   - the operating system's error text
//   - the fatal stop
//   - the Chinese font files tried at start
//   - whole-file reading and the safe replacement of a file (the settings store)
//   - the quoted diagnostic form of texts and paths
// platform_posix.cpp and platform_windows.cpp implement it; CMake picks one.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace geoquill {

// An operating-system error as the user sees it.
struct OsError {
    int code = 0;
    // "<system message, trailing white space removed> (os error N)"
    std::string description;
    // The fatal-stop notation: code, kind and message.
    std::string debug_text() const;
};

OsError os_error(int code);

// Full path of the running executable, in the form the system gives it (no canonicalising).
std::expected<std::filesystem::path, OsError> executable_path();

// Writes `text` and a line feed to the standard error stream and ends the process with status 101.
[[noreturn]] void fatal_stop(std::string_view text);

// Font files tried in this order at start; the first that reads is used.
extern const std::array<const char*, 4> FONT_PATHS;

// The whole content of the file at `path` (links followed); nullopt on any failure, which the
// caller only needs to know happened.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Replaces the content of the file at `path` with `bytes` without ever leaving it half written:
// the bytes go to a new file in the same folder (owner read and write only), are flushed to disk
// and the new file is renamed over the old one. A file the process may not write, or a folder of
// that name, is refused before anything is written; a link is followed and its target replaced.
// Where the folder refuses new files, or the name cannot be renamed over (a file mounted onto it),
// but the file itself may be written, it is rewritten in place: room reserved first, the whole text
// written in one call, valid JSON at every step. A killed save leaves at most one temporary file,
// which the next save removes.
// The error is the failure's description: the OsError's, or "failed to write whole buffer".
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// `text` between double quotes in diagnostic form: backslash, double and single quote escaped
// with a backslash; \t \n \r \0; other non-printable characters and combining marks as \u{hex};
// bytes that are not UTF-8 as \xNN.
std::string debug_quoted(std::string_view text);
// The path in the same form (on Windows an unpaired surrogate shows as \u{d800} and the like).
std::string debug_quoted_path(const std::filesystem::path& path);

}  // namespace geoquill

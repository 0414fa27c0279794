// What geoquill takes from the operating system, one header for every platform:
//   - the running executable's path
//   - the operating system's error text
//   - the fatal stop
//   - the Chinese font files tried at start
// platform_posix.cpp and platform_windows.cpp implement it; CMake picks one.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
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

}  // namespace geoquill

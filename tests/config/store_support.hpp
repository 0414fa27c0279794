// Helpers for the settings-store tests: temporary folders, whole-file access, and child processes
// that may enter a private mount namespace or drop to an unprivileged user, so that refusals are
// real even when the tests run as root.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace geoquill::testing_support {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// nullopt when the file cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
// The names in `folder`, sorted, joined by commas.
std::string listing(const std::filesystem::path& folder);

// What a child process reported: its text, or why it could not set up the test.
struct ChildReport {
    std::optional<std::string> skip_reason;
    std::string text;
};

// Runs `body` in a forked child and hands back the text it returns. A body that cannot set up its
// conditions returns skip(reason).
ChildReport run_in_child(const std::function<std::string()>& body);
std::string skip(const std::string& reason);

// In a child: a mount namespace of its own, so that mounts there are seen by nobody else.
// Empty on success, else the reason it is not possible here.
std::string enter_private_mounts();
// In a child running as root: becomes the unprivileged user "nobody". Empty on success.
std::string drop_privileges();

// Runs `program` with `arguments` in `folder` and returns what it wrote on standard output, or
// nullopt when it did not exit with status 0.
std::optional<std::string> run_program(const std::filesystem::path& program,
                                       const std::vector<std::string>& arguments,
                                       const std::filesystem::path& folder);

// Starts `program` like run_program, waits for the first byte it writes, lets it run for `delay`
// more and kills it with SIGKILL. Empty when it was killed so; otherwise what it wrote, with a
// mark of how it ended.
std::string kill_after_first_output(const std::filesystem::path& program,
                                    const std::vector<std::string>& arguments,
                                    const std::filesystem::path& folder, std::chrono::microseconds delay);

}  // namespace geoquill::testing_support

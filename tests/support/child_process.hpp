// Child processes for tests: a forked body that reports back (and may skip with a reason), and
// programs started through one spawn path with their own folder, environment and descriptors.
//   - run_in_child / skip: the body's text, or why it could not set up its conditions
//   - run_in_child_reading_stderr: the body's exit status and what it wrote on standard error
//   - spawn / wait_for: the one way a program is started and waited for
//   - run_program, kill_after_first_output: a program's standard output, or its death mid-write
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace geoquill::test {

// What a child process reported: its text, or why it could not set up the test.
struct ChildReport {
    std::optional<std::string> skip_reason;
    std::string text;
    // False when the child did not exit with status 0; the text then ends with a mark of that.
    bool completed = true;
};

// Runs `body` in a forked child and hands back the text it returns. A body that cannot set up its
// conditions returns skip(reason).
ChildReport run_in_child(const std::function<std::string()>& body);
std::string skip(const std::string& reason);

// How a forked body ended: its exit status (-1 when it did not exit) and its standard error.
struct ChildExit {
    int status = -1;
    std::string error_text;
};
// The body ends the child with _exit(); returning from it exits with status 0.
ChildExit run_in_child_reading_stderr(const std::function<void()>& body);

// A program to start. Everything is prepared before the fork, so that the child only sets up its
// descriptors and folder and calls exec.
struct Spawn {
    // [0] is the program, looked up on PATH when it names no folder.
    std::vector<std::string> arguments;
    // "NAME=value" entries; the test's own environment when nullopt.
    std::optional<std::vector<std::string>> environment{};
    // The working folder; the test's own when empty.
    std::filesystem::path folder{};
    // (descriptor in the child, descriptor of this process it becomes); the others are inherited.
    std::vector<std::pair<int, int>> descriptors{};
    // Runs in the child just before exec; false ends the child with status 126.
    std::function<bool()> before_exec{};
};

// The child's id, or -1 when it could not be forked. A failed exec ends it with status 127.
pid_t spawn(const Spawn& spawn);
// The exit status, 128 + N after signal N, or -1 when `child` is not a child of this process.
int wait_for(pid_t child);

// The environment of this process with `name` set to `value` in place of any value it had.
std::vector<std::string> environment_with(const std::string& name, const std::string& value);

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

}  // namespace geoquill::test

/*
 * Forks child processes and moves what they produce back to the parent through pipes. Forked
 * bodies share one path that creates the pipe, runs the body in the child, drains the pipe and
 * then collects the wait status. Programs share another: strings and pointer arrays are built, the
 * child moves its descriptors, changes folder and calls exec. In both, the parent closes its own
 * write end before reading and reads to the end before waiting, since a child blocked on a full
 * pipe would never exit.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

extern char** environ;

namespace geoquill::test {

namespace fs = std::filesystem;

namespace {

// The leading control byte keeps a body's ordinary text, even one starting with "skip:", from
// being taken for a skip.
constexpr char SKIP_MARK[] = "\x01skip:";
// Above any descriptor a test holds, so that moving one into place never overwrites another.
constexpr int PARKED = 200;

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Ends at end of file, which comes once every copy of the write end is closed. An interrupted
    // read is retried; any other error returns the text so far.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int raw_status(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Forks `body` with the write end of a pipe; gives what came through the pipe and the raw status.
std::pair<std::string, int> fork_reporting(const std::function<void(int)>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {"pipe failed", -1};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {"fork failed", -1};
    }
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The body runs on a copy of the parent's memory, so only what it writes to the pipe, and
        // its exit status, reach the parent.
        body(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    return {std::move(text), raw_status(child)};
}

// The pointers lead into `texts`, which must outlive the result and stay unchanged. The closing
// null is the end mark exec needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Starts `program` in `folder` with its standard output on the read end given back in `output`.
pid_t spawn_reading_output(const fs::path& program, const std::vector<std::string>& arguments,
                           const fs::path& folder, int& output) {
    int pipe_fds[2];
    // Close-on-exec, so that a program started from another thread keeps no end of this pipe open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    // The child's dup2 onto standard output makes a copy without close-on-exec, so the program
    // keeps that one and loses the original.
    Spawn request{
        .arguments = {program.string()}, .folder = folder, .descriptors = {{STDOUT_FILENO, pipe_fds[1]}}};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    const pid_t child = spawn(request);
    ::close(pipe_fds[1]);
    if (child < 0) {
        ::close(pipe_fds[0]);
        return -1;
    }
    output = pipe_fds[0];
    return child;
}

}  // namespace

std::string skip(const std::string& reason) {
    return SKIP_MARK + reason;
}

ChildReport run_in_child(const std::function<std::string()>& body) {
    auto [text, status] = fork_reporting([&](int report) {
        std::string result;
        // A caught exception becomes ordinary text and the child still exits with 0, so
        // `completed` stays true.
        try {
            result = body();
        } catch (const std::exception& failure) {
            result = std::string("exception in child: ") + failure.what();
        }
        write_all(report, result);
    });
    const bool completed = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!completed) text += " [child ended abnormally]";
    // Tested after the abnormal-end mark is added, so a skip from a child that then failed carries
    // the mark in its reason.
    if (text.starts_with(SKIP_MARK)) return {text.substr(std::strlen(SKIP_MARK)), "", completed};
    return {std::nullopt, text, completed};
}

ChildExit run_in_child_reading_stderr(const std::function<void()>& body) {
    auto [text, status] = fork_reporting([&](int report) {
        ::dup2(report, STDERR_FILENO);
        body();
    });
    return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(text)};
}

pid_t spawn(const Spawn& request) {
    std::vector<std::string> argument_texts = request.arguments;
    std::vector<std::string> environment_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) environment_texts.emplace_back(*entry);
    // A given list replaces the inherited one whole. The program is still looked up on this
    // process's PATH, because execvpe searches the caller's environment.
    if (request.environment) environment_texts = *request.environment;
    auto argv = pointers(argument_texts);
    auto envp = pointers(environment_texts);
    const std::string folder = request.folder.string();

    const pid_t child = ::fork();
    if (child != 0) return child;
    // Parked first: a descriptor to be moved may sit where another one goes.
    std::vector<std::pair<int, int>> moves = request.descriptors;
    // With moves {1, 2} and {2, 1}, a direct dup2(2, 1) would destroy the source of the second
    // move. Parking copies both to 200 or above first. It also covers a source equal to its
    // target, where dup2 would do nothing and leave close-on-exec set.
    for (auto& [target, source] : moves) source = ::fcntl(source, F_DUPFD, PARKED);
    for (const auto& [target, source] : moves) {
        if (source < 0 || ::dup2(source, target) < 0) ::_exit(126);
    }
    for (const auto& [target, source] : moves) ::close(source);
    // From here a relative program path containing a slash is resolved against the new folder.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    if (request.before_exec && !request.before_exec()) ::_exit(126);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

int wait_for(pid_t child) {
    if (child <= 0) return -1;
    const int status = raw_status(child);
    if (status == -1) return -1;
    // Death by SIGKILL (9) gives 137, the same as a plain exit with 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
    std::vector<std::string> environment;
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The "=" in the prefix keeps longer names: setting PATH does not drop PATHEXT.
        if (!std::string_view(*entry).starts_with(prefix)) environment.emplace_back(*entry);
    }
    environment.push_back(prefix + value);
    return environment;
}

std::optional<std::string> run_program(const fs::path& program, const std::vector<std::string>& arguments,
                                       const fs::path& folder) {
    int output = -1;
    const pid_t child = spawn_reading_output(program, arguments, folder, output);
    if (child < 0) return std::nullopt;
    std::string text = read_all(output);
    ::close(output);
    if (wait_for(child) != 0) return std::nullopt;
    return text;
}

std::string kill_after_first_output(const fs::path& program, const std::vector<std::string>& arguments,
                                    const fs::path& folder, std::chrono::microseconds delay) {
    int output = -1;
    const pid_t child = spawn_reading_output(program, arguments, folder, output);
    if (child < 0) return "cannot start " + program.string();
    char first = 0;
    ssize_t n;
    while ((n = ::read(output, &first, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) {
        // The child has not been waited for, so its id still belongs to it even if it has already
        // ended.
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
    }
    std::string text = n == 1 ? std::string(1, first) + read_all(output) : "";
    ::close(output);
    const int status = raw_status(child);
    // A program that finished before the signal keeps its own status and is reported below. That
    // number is the raw wait status, so an exit with 1 shows as 256.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
    return text + " [ended with status " + std::to_string(status) + "]";
}

}  // namespace geoquill::test

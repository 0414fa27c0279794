/*
 * Works directly on POSIX and Linux calls to give tests real files, real refusals and separate
 * processes. Children come in two kinds: run_in_child forks and calls a C++ function in the copy,
 * while spawn replaces the copy with another program. Both send output through a pipe that the
 * parent drains to end of file before it waits for the child. The namespace and privilege
 * functions change the calling process itself and report failure as text, so they belong inside a
 * child's body.
 */
#include "store_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace geoquill::testing_support {

namespace fs = std::filesystem;

namespace {

// The escape stops at 's', which is no hex digit, so the mark is byte 1 followed by "skip:".
// run_in_child strips it again: skip("no root") arrives as the skip_reason "no root".
constexpr char SKIP_MARK[] = "\x01skip:";
constexpr uid_t NOBODY = 65534;

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    // Zero means end of file, which comes once every write end is closed. An interrupted read goes
    // round again with nothing appended; another error ends the loop with the text so far.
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

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp fills in the six X's in place, so the pattern has to be a writable string and path_
    // is taken afterwards.
    std::string pattern = (fs::temp_directory_path() / "geoquill-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code error;
    // Folders a test made read-only must become writable again to be emptied.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Done before the iterator steps on, because that step opens the folder. Links are left
        // out since permissions() would follow them to a target outside.
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, error);
    }
    fs::remove_all(path_, error);
}

void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting makes the result comparable: b and a give "a,b",
    // an empty folder "".
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

std::string skip(const std::string& reason) {
    return SKIP_MARK + reason;
}

ChildReport run_in_child(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {"pipe failed", ""};
    pid_t child = ::fork();
    if (child < 0) return {"fork failed", ""};
    if (child == 0) {
        ::close(pipe_fds[0]);
        std::string text;
        try {
            text = body();
        } catch (const std::exception& failure) {
            // An exception that left this block would unwind into the child's copy of the test
            // runner, so it becomes text for the parent to compare.
            text = std::string("exception in child: ") + failure.what();
        }
        write_all(pipe_fds[1], text);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Read before waiting: a child with more text than the pipe holds blocks until somebody reads,
    // and waiting first would then hang both.
    std::string text = read_all(pipe_fds[0]);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " [child ended abnormally]";
    if (text.starts_with(SKIP_MARK)) return {text.substr(std::strlen(SKIP_MARK)), ""};
    return {std::nullopt, text};
}

namespace {

bool write_proc_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Without the flush a refusal by the kernel would come to light only in the destructor, too
    // late for the result.
    return static_cast<bool>(out.flush());
}

// Without the privilege for a mount namespace, a user namespace of its own can grant it.
std::string enter_user_namespace() {
    // Both ids are taken before unshare, because inside the new namespace they read as the
    // overflow id until a map is written.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
    }
    // An unprivileged process may write gid_map only after setgroups is denied, hence the order.
    // For uid 1000 the map is "0 1000 1": one id, root inside and 1000 outside.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot map the user into its namespace";
    }
    return "";
}

}  // namespace

std::string enter_private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Saved at once, since the fallback's own calls overwrite errno and both reasons go into
        // the message.
        const int error = errno;
        if (std::string reason = enter_user_namespace(); !reason.empty()) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(error) + "; " + reason;
        }
    }
    // A new namespace starts with copies of mounts that may still be shared with the old one.
    // Making the whole tree private stops later mounts from spreading back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making mounts private: ") + std::strerror(errno);
    }
    return "";
}

std::string drop_privileges() {
    // The user id goes last, because giving it up also gives up the right to change groups. The
    // chain stops at the first failure, so errno belongs to that call.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
        return std::string("cannot become nobody: ") + std::strerror(errno);
    }
    return "";
}

namespace {

// Forks and runs `program` in `folder` with its standard output on `output`'s read end.
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& folder,
            int& output) {
    int pipe_fds[2];
    // Close-on-exec, so that a program started from another thread keeps no end of this pipe open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return -1;
    }
    // The copy dup2 makes lacks close-on-exec, so standard output survives execv while both
    // original ends go away.
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // Changing folder first means a relative program path is looked up from `folder`. Status
        // 126 or 127 tells the parent that the program did not start.
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        std::string name = program.string();
        argv.push_back(name.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(name.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    output = pipe_fds[0];
    return child;
}

}  // namespace

std::optional<std::string> run_program(const fs::path& program, const std::vector<std::string>& arguments,
                                       const fs::path& folder) {
    int output = -1;
    pid_t child = spawn(program, arguments, folder, output);
    if (child < 0) return std::nullopt;
    std::string text = read_all(output);
    ::close(output);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

std::string kill_after_first_output(const fs::path& program, const std::vector<std::string>& arguments,
                                    const fs::path& folder, std::chrono::microseconds delay) {
    int output = -1;
    pid_t child = spawn(program, arguments, folder, output);
    if (child < 0) return "cannot start " + program.string();
    char first = 0;
    ssize_t n;
    while ((n = ::read(output, &first, 1)) < 0 && errno == EINTR) {
    }
    // One byte shows the program is under way; zero means it closed its output without writing,
    // and then it is left to end by itself.
    if (n == 1) {
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
    }
    std::string text = n == 1 ? std::string(1, first) + read_all(output) : "";
    ::close(output);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A program that finished during the delay is not yet waited for, so the signal changes
    // nothing and its own status shows here. That status is the raw wait value: exit code 3 prints
    // as 768.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "";
    return text + " [ended with status " + std::to_string(status) + "]";
}

}  // namespace geoquill::testing_support

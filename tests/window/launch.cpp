/*
 * Runs a copy of a program from a fresh temporary folder, with a chosen environment and its stderr
 * going to a file there. The constructor prepares folder, argument and environment texts, then
 * forks; the texts are kept so that a restart can reuse them. wait_for_exit() stores the status
 * once the child is reaped, and that stored status decides whether a restart is allowed and
 * whether the destructor still has a child to kill.
 */
#include "window/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "window/private_mounts.hpp"

extern char** environ;

namespace geoquill::test_window {
namespace {

// Replaced by the options in every run, whatever the test's own environment holds.
constexpr std::string_view REPLACED[] = {
    "DISPLAY=", "WAYLAND_DISPLAY=", "GEOQUILL_LOG=", "GEOQUILL_LOG_STYLE="};

// Whether `entry` ("NAME=value") sets the variable `name`.
bool sets(std::string_view entry, std::string_view name) {
    // The size test keeps the index in range, and the '=' test rejects longer names: "LANGUAGE=de"
    // does not set "LANG".
    return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

std::vector<std::string> child_environment(const LaunchOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (std::string_view prefix : REPLACED) replaced = replaced || text.starts_with(prefix);
        // getenv() takes the first entry of a name, so an inherited one would hide the option's.
        for (const auto& [name, value] : options.environment) replaced = replaced || sets(text, name);
        for (const std::string& name : options.unset) replaced = replaced || sets(text, name);
        if (!replaced) environment.emplace_back(text);
    }
    // Without this option the program gets no DISPLAY from here, since the inherited one was
    // dropped above.
    if (options.display) environment.push_back("DISPLAY=" + *options.display);
    // Many servers run at once under ctest -j; Mesa's software renderer needs few threads here.
    environment.emplace_back("LP_NUM_THREADS=2");
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    return environment;
}

// The result points into `texts`, which must outlive it unchanged; the closing null is what the
// exec functions need to find the end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

Launched::Launched(const std::filesystem::path& executable, const LaunchOptions& options)
    : hide_fonts_(options.hide_fonts) {
    // mkdtemp() overwrites the six X's in place, so the string afterwards holds the real folder
    // name.
    std::string pattern = (std::filesystem::temp_directory_path() / "geoquill-window-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const auto copy = folder_ / executable.filename();
    std::filesystem::copy_file(executable, copy);
    for (const auto& [name, content] : options.files) {
        std::ofstream out(folder_ / name, std::ios::binary);
        out << content;
        // Flushing here brings out a failed open or write, which the stream's destructor would
        // swallow.
        if (!out.flush()) throw std::runtime_error("cannot write " + name);
    }

    argument_texts_ = {copy.string()};
    argument_texts_.insert(argument_texts_.end(), options.arguments.begin(), options.arguments.end());
    environment_texts_ = child_environment(options);
    start();
}

void Launched::start() {
    // Built before the fork, so that the child has its arrays ready.
    auto arguments = pointers(argument_texts_);
    auto environment = pointers(environment_texts_);
    const std::string stderr_path = (folder_ / "stderr.txt").string();

    child_ = fork();
    if (child_ < 0) throw std::runtime_error("fork failed");
    if (child_ == 0) {
        // O_TRUNC makes stderr.txt hold the latest run alone after a restart.
        const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        // A returned value is a failure reason, hence 126 on either. The namespace must come
        // first, or the tmpfs would hide the fonts from the whole machine.
        if (hide_fonts_ && (enter_private_mount_namespace() || cover_with_empty_tmpfs("/usr/share/fonts"))) {
            _exit(126);
        }
        execve(arguments[0], arguments.data(), environment.data());
        // Reached only when execve() failed; _exit() skips the exit handlers and stdio buffers
        // inherited from the test.
        _exit(127);
    }
}

void Launched::start_again() {
    // Starting over a live child would lose its pid. The folder stays, so files left by the
    // earlier run are still there.
    if (!status_) throw std::logic_error("start_again() while the program still runs");
    status_.reset();
    start();
}

Launched::~Launched() {
    // A reaped child's pid may already belong to another process, so it must not be signalled.
    if (child_ > 0 && !status_) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::optional<int> Launched::wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            // Death by signal maps above 128 as in a shell: SIGKILL, 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            // The deadline is checked after polling, so even a zero limit polls once. On timeout
            // the result is empty and the child keeps running.
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return status_;
}

std::string Launched::stderr_text() const {
    std::ifstream in(folder_ / "stderr.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

pid_t start_command(const std::vector<std::string>& arguments, const std::string& display) {
    std::vector<std::string> texts = arguments;
    auto argv = pointers(texts);
    const std::string display_variable = "DISPLAY=" + display;
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        // putenv() keeps the pointer itself, so the string must live until the exec; the change
        // touches the child's environment only.
        putenv(const_cast<char*>(display_variable.c_str()));
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int wait_for_command(pid_t command) {
    int status = 0;
    // A failed fork's -1 must not reach waitpid(), where it means any child and could reap an
    // unrelated one.
    if (command <= 0 || waitpid(command, &status, 0) != command) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace geoquill::test_window

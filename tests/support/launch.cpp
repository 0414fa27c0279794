/*
 * Prepares a run once, in the constructor: the copied executable, the extra files, and the
 * argument and environment lists are stored, and start() spawns from them, so start_again()
 * repeats the run without rebuilding anything. The runs share status_, which is empty until
 * wait_for_exit() has collected the child. start_again() demands a collected child, and the
 * destructor kills and collects one that is not. The free functions at the end start a helper
 * command and wait for it as two separate steps.
 */
#include "support/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"
#include "support/mounts.hpp"
#include "support/paths.hpp"

extern char** environ;

namespace geoquill::test {
namespace {

// Replaced by the options in every run, whatever the test's own environment holds.
constexpr std::string_view REPLACED[] = {
    "DISPLAY=", "WAYLAND_DISPLAY=", "GEOQUILL_LOG=", "GEOQUILL_LOG_STYLE="};

// Whether `entry` ("NAME=value") sets the variable `name`.
bool sets(std::string_view entry, std::string_view name) {
    // The size test comes first so that the index stays in range, and the '=' test rejects longer
    // names: "PATHS=x" does not set PATH, since entry[4] is 'S'.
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
        // Only inherited entries are filtered, so a name in both `unset` and `environment` still
        // reaches the program with the option's value.
        for (const std::string& name : options.unset) replaced = replaced || sets(text, name);
        if (!replaced) environment.emplace_back(text);
    }
    if (options.display) environment.push_back("DISPLAY=" + *options.display);
    // Many servers run at once under ctest -j; Mesa's software renderer needs few threads here.
    environment.emplace_back("LP_NUM_THREADS=2");
    for (const auto& [name, value] : options.environment) environment.push_back(name + "=" + value);
    return environment;
}

}  // namespace

Launched::Launched(const std::filesystem::path& executable, const LaunchOptions& options)
    : hide_fonts_(options.hide_fonts) {
    const auto copy = folder() / executable.filename();
    std::filesystem::copy_file(executable, copy);
    for (const auto& [name, content] : options.files) write_bytes(folder() / name, content);

    argument_texts_ = {copy.string()};
    argument_texts_.insert(argument_texts_.end(), options.arguments.begin(), options.arguments.end());
    // Taken once: changes to the test's environment after construction do not reach a later
    // start_again().
    environment_texts_ = child_environment(options);
    start();
}

void Launched::start() {
    const std::string stderr_path = (folder() / "stderr.txt").string();
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const bool hide_fonts = hide_fonts_;
    child_ = spawn({.arguments = argument_texts_,
                    .environment = environment_texts_,
                    .descriptors = {{STDIN_FILENO, null}, {STDOUT_FILENO, null}, {STDERR_FILENO, err}},
                    .before_exec = [hide_fonts] {
                        // A Refusal is empty on success, hence the negations. The namespace must
                        // come first, or the tmpfs would cover the fonts for the whole machine.
                        return !hide_fonts || (!enter_private_mounts() && !cover_with_empty_tmpfs(FONT_ROOT));
                    }});
    close(err);
    close(null);
    if (child_ < 0) throw std::runtime_error("fork failed");
}

void Launched::start_again() {
    if (!status_) throw std::logic_error("start_again() while the program still runs");
    // Otherwise wait_for_exit() would return the earlier run's status at once.
    status_.reset();
    start();
}

Launched::~Launched() {
    // A failed spawn leaves child_ negative, and kill(-1) would signal every process it may reach.
    // Once status_ is set the pid has been collected and may belong to another process.
    if (child_ > 0 && !status_) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

std::optional<int> Launched::wait_for_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 20 ms and checks at least once, even with a limit of zero. Exit code 3 gives 3,
    // while death by SIGKILL (9) gives 128 + 9 = 137.
    while (!status_) {
        int status = 0;
        const pid_t done = waitpid(child_, &status, WNOHANG);
        if (done == child_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return status_;
}

std::string Launched::stderr_text() const {
    return read_bytes(folder() / "stderr.txt").value_or("");
}

pid_t start_command(const std::vector<std::string>& arguments, const std::string& display) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t child = spawn({.arguments = arguments,
                               .environment = environment_with("DISPLAY", display),
                               .descriptors = {{STDIN_FILENO, null}, {STDOUT_FILENO, null}}});
    close(null);
    return child;
}

int wait_for_command(pid_t command) {
    return wait_for(command);
}

}  // namespace geoquill::test

// Runs a private copy of the built program: the executable is copied into a temporary folder of
// its own (so "config.json" beside it belongs to this run alone), its standard error stream goes
// to a file there, and the environment is the test's with DISPLAY, the logger's variables and
// every variable that the options name replaced by the options.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"

namespace geoquill::test {

struct LaunchOptions {
    std::optional<std::string> display{};  // DISPLAY; unset when empty
    std::vector<std::string> arguments{};
    std::vector<std::pair<std::string, std::string>> environment{};
    // Starts the program in a mount namespace where /usr/share/fonts is an empty tmpfs.
    bool hide_fonts = false;
    // Variables removed from the inherited environment.
    std::vector<std::string> unset{};
    // Files (name, content) written beside the copied executable before it starts.
    std::vector<std::pair<std::string, std::string>> files{};
};

class Launched {
  public:
    Launched(const std::filesystem::path& executable, const LaunchOptions& options);
    ~Launched();
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    // The exit status, 128 + N after signal N, or nullopt while it still runs after `limit`.
    std::optional<int> wait_for_exit(std::chrono::seconds limit);
    // Starts the same copy again, in the same folder and with the same options, once the earlier
    // run has ended: what the user does when opening the program a second time. The files of the
    // options are not written again, so the folder keeps what the first run left there. The
    // standard error file starts afresh.
    void start_again();
    std::string stderr_text() const;
    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    void start();

    TempFolder folder_;
    std::vector<std::string> argument_texts_;
    std::vector<std::string> environment_texts_;
    bool hide_fonts_ = false;
    pid_t child_ = -1;
    std::optional<int> status_;
};

// Starts a helper program such as xdotool on `display`; wait_for_command() gives its exit status.
pid_t start_command(const std::vector<std::string>& arguments, const std::string& display);
int wait_for_command(pid_t command);
inline int run_command(const std::vector<std::string>& arguments, const std::string& display) {
    return wait_for_command(start_command(arguments, display));
}

}  // namespace geoquill::test

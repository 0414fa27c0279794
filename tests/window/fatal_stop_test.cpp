// The fatal stops the program makes outside the window: when the settings store cannot find the
// running executable. /proc is covered by an empty tmpfs in a child's private mount namespace, so
// the system cannot name the executable there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "config/config.hpp"
#include "window/private_mounts.hpp"

namespace geoquill {
namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when the child did not exit
    std::string error_text;
};

// Runs `body` in a child whose /proc is empty and whose standard error comes back here.
template <class Body>
Outcome run_without_proc(Body body) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDERR_FILENO);
        if (test_window::enter_private_mount_namespace() || test_window::cover_with_empty_tmpfs("/proc"))
            _exit(90);
        body();
        _exit(0);
    }
    close(pipe_ends[1]);
    Outcome outcome;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.error_text.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipe_ends[0]);
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}

TEST(ExecutablePathStop, ExecutablePathThatCannotBeHadStopsWith101AndTheSystemsReason) {
    if (auto why = test_window::private_mounts_unavailable()) GTEST_SKIP() << *why;
    const Outcome outcome = run_without_proc([] { config_path(); });
    ASSERT_NE(outcome.status, 90) << "the child could not cover /proc";
    EXPECT_EQ(outcome.status, 101);
    // The prefix, then the operating system's error in the debugging notation: no such file.
    EXPECT_EQ(outcome.error_text.rfind("获取exe路径失败: Os { code: ", 0), 0u) << outcome.error_text;
    EXPECT_NE(outcome.error_text.find("code: 2,"), std::string::npos) << outcome.error_text;
    EXPECT_TRUE(outcome.error_text.ends_with(" }\n")) << outcome.error_text;
}

// The same child with /proc in place finds the folder, so the stop above is the missing /proc's.
TEST(ExecutablePathStop, ExecutablePathFoundMakesNoStop) {
    const pid_t child = fork();
    if (child == 0) {
        config_path();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace geoquill

// The fatal stops the program makes outside the window: when the settings store cannot find the
// running executable. /proc is covered by an empty tmpfs in a child's private mount namespace, so
// the system cannot name the executable there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "config/config.hpp"
#include "support/child_process.hpp"
#include "support/mounts.hpp"

namespace geoquill {
namespace {

// Runs `body` in a child whose /proc is empty and whose standard error comes back here; the
// child ends with 90 when it cannot cover /proc.
template <class Body>
test::ChildExit run_without_proc(Body body) {
    return test::run_in_child_reading_stderr([&] {
        if (test::enter_private_mounts() || test::cover_with_empty_tmpfs("/proc")) _exit(90);
        body();
    });
}

TEST(ExecutablePathStop, ExecutablePathThatCannotBeHadStopsWith101AndTheSystemsReason) {
    if (auto why = test::private_mounts_unavailable()) GTEST_SKIP() << *why;
    const test::ChildExit outcome = run_without_proc([] { config_path(); });
    ASSERT_NE(outcome.status, 90) << "the child could not cover /proc";
    EXPECT_EQ(outcome.status, 101);
    // The prefix, then the operating system's error in the debugging notation: no such file.
    EXPECT_EQ(outcome.error_text.rfind("获取exe路径失败: Os { code: ", 0), 0u) << outcome.error_text;
    EXPECT_NE(outcome.error_text.find("code: 2,"), std::string::npos) << outcome.error_text;
    EXPECT_TRUE(outcome.error_text.ends_with(" }\n")) << outcome.error_text;
}

// The same child with /proc in place finds the folder, so the stop above is the missing /proc's.
TEST(ExecutablePathStop, ExecutablePathFoundMakesNoStop) {
    const test::ChildExit outcome = test::run_in_child_reading_stderr([] { config_path(); });
    ASSERT_NE(outcome.status, -1) << "the child did not exit";
    EXPECT_EQ(outcome.status, 0) << outcome.error_text;
}

}  // namespace
}  // namespace geoquill

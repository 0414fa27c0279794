// The process logger: the filter of GEOQUILL_LOG, the colour style of GEOQUILL_LOG_STYLE and the
// records on the standard error stream.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "support/stderr_capture.hpp"

namespace geoquill {
namespace {

using test::StderrCapture;
using Level = spdlog::level::level_enum;

// An absent value removes the variable, which differs from setting it to an empty string.
// Variables outlive a single test within the process, so a row that wants none must remove what an
// earlier one set.
void set_variable(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

struct TargetLevel {
    const char* target;
    Level level;
};

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in its table. The expected list names just the targets worth checking for
// that filter.
struct FilterCase {
    const char* name;
    std::optional<std::string> filter;
    std::vector<TargetLevel> expected;
};

// The level of a target that no directive covers depends on the rest of the filter. If at least
// one directive is valid, the target is off: "geoquill=info" silences curl. If none is valid, all
// listed targets fall back to err, as with "verbose,geoquill=loud".
const FilterCase FILTER_CASES[] = {
    {"unset",
     std::nullopt,
     {{"geoquill", Level::err},
      {"geoquill::config", Level::err},
      {"glfw", Level::err},
      {"curl", Level::err}}},
    {"empty", "", {{"geoquill", Level::err}, {"glfw", Level::err}}},
    {"only_commas", " , ,", {{"geoquill", Level::err}, {"curl", Level::err}}},
    {"not_unicode", "info\xff", {{"geoquill", Level::err}, {"curl", Level::err}}},
    {"global_level",
     "info",
     {{"geoquill", Level::info}, {"geoquill::config", Level::info}, {"curl", Level::info}}},
    {"level_in_capitals", "DEBUG", {{"glfw", Level::debug}}},
    {"off", "off", {{"geoquill", Level::off}, {"glfw", Level::off}}},
    // A target covers its own module path and those below it, nothing else.
    {"target_only",
     "geoquill=info",
     {{"geoquill", Level::info},
      {"geoquill::config", Level::info},
      {"glfw", Level::off},
      {"curl", Level::off},
      {"geoquillx", Level::off}}},
    {"child_target_only",
     "geoquill::config=trace",
     {{"geoquill::config", Level::trace}, {"geoquill", Level::off}, {"geoquill::configx", Level::off}}},
    // The longest covering target wins, whatever the order of the directives.
    {"longest_prefix",
     "geoquill::config=trace,warn,geoquill=info",
     {{"geoquill", Level::info},
      {"geoquill::config", Level::trace},
      {"glfw", Level::warn},
      {"curl", Level::warn}}},
    {"narrower_may_be_quieter", "trace,curl=error", {{"curl", Level::err}, {"glfw", Level::trace}}},
    {"later_directive_for_same_target_wins", "glfw=debug,glfw=warn", {{"glfw", Level::warn}}},
    {"spaces_around_parts", " glfw = info , error ", {{"glfw", Level::info}, {"geoquill", Level::err}}},
    // Malformed directives are left out; the others still count.
    {"malformed_beside_valid",
     "loud,curl=debug,=info,glfw=,a=b=c",
     {{"curl", Level::debug}, {"geoquill", Level::off}, {"glfw", Level::off}}},
    {"only_malformed",
     "verbose,geoquill=loud",
     {{"geoquill", Level::err}, {"geoquill::config", Level::err}, {"glfw", Level::err}}},
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class LoggerFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(LoggerFilter, GivesEachTargetItsLevel) {
    const FilterCase& c = GetParam();
    // A logger made before the installation must follow the filter as well as those made after.
    (void)log_target("glfw");
    // The variable has to be in place before install_logger runs, since that call applies the
    // filter.
    set_variable("GEOQUILL_LOG", c.filter);
    {
        // Rows with malformed directives make install_logger write reports; the capture keeps them
        // out of the test's own output. The levels are read after it has ended.
        StderrCapture quiet;
        install_logger();
    }
    for (const TargetLevel& expected : c.expected) {
        EXPECT_EQ(log_target(expected.target).level(), expected.level) << "target " << expected.target;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerFilter, testing::ValuesIn(FILTER_CASES),
                         [](const testing::TestParamInfo<FilterCase>& info) { return info.param.name; });

TEST(LoggerOutput, ReportsEachMalformedDirectiveOnceAndGoesOn) {
    // One valid directive stands between two malformed ones, so the test sees both that the bad
    // ones are named and that "info" still takes effect.
    setenv("GEOQUILL_LOG", "loud,info,a=b=c", 1);
    setenv("GEOQUILL_LOG_STYLE", "never", 1);
    StderrCapture capture;
    install_logger();
    const std::string report = capture.text();
    // The quotation marks belong to the search text: a report has to quote the directive exactly
    // as it was written. The second search starts one byte after the first hit and must find
    // nothing, which proves a single mention.
    for (const std::string part : {"\"loud\"", "\"a=b=c\""}) {
        const auto first = report.find(part);
        ASSERT_NE(first, std::string::npos) << report;
        EXPECT_EQ(report.find(part, first + 1), std::string::npos) << report;
    }
    EXPECT_EQ(report.find("\"info\""), std::string::npos) << report;
    EXPECT_EQ(log_target("geoquill").level(), Level::info);
}

TEST(LoggerOutput, WritesRecordsThatPassInTheLayoutAndDropsTheOthers) {
    setenv("GEOQUILL_LOG", "info", 1);
    // Colour codes would land inside the level brackets and break the pattern below.
    setenv("GEOQUILL_LOG_STYLE", "never", 1);
    StderrCapture capture;
    install_logger();
    log_target("geoquill::config").info("API Key 已保存到: {}", "\"/tmp/x/config.json\"");
    log_target("geoquill::config").debug("dropped");
    log_target("glfw").error("X11: failure (GLFW error 65544)");
    // Each raw string describes one record with its line feed. Because regex_match has to consume
    // the whole capture, the debug record, a third line or a swapped order would fail the test.
    // The date and time are checked only for their shape.
    const std::regex layout(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[info\] \[geoquill::config\] API Key 已保存到: "/tmp/x/config\.json"\n)"
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[error\] \[glfw\] X11: failure \(GLFW error 65544\)\n)");
    const std::string text = capture.text();
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
}

// The stream decides what standard error is connected to during the test, a plain file or a
// terminal, because the automatic style depends on it.
struct StyleCase {
    const char* name;
    std::optional<std::string> style;
    StderrCapture::Target stream;
    bool coloured;
};

// Automatic colours depend on the stream: a terminal gets them, a file does not.
const StyleCase STYLE_CASES[] = {
    {"always_to_file", "always", StderrCapture::Target::file, true},
    {"never_to_terminal", "never", StderrCapture::Target::terminal, false},
    {"unset_to_terminal", std::nullopt, StderrCapture::Target::terminal, true},
    {"unset_to_file", std::nullopt, StderrCapture::Target::file, false},
    {"other_case_always_is_automatic", "Always", StderrCapture::Target::file, false},
    {"other_case_never_is_automatic", "NEVER", StderrCapture::Target::terminal, true},
    {"unknown_to_terminal", "auto", StderrCapture::Target::terminal, true},
};

void PrintTo(const StyleCase& c, std::ostream* out) {
    *out << c.name;
}

class LoggerStyle : public testing::TestWithParam<StyleCase> {};

// spdlog's automatic choice also wants a terminal type it knows, and reads it once per process.
class KnownTerminalType : public testing::Environment {
    // Global environments are set up before the first test runs. Setting the variable inside a
    // test could come too late, after the one reading.
    void SetUp() override { setenv("TERM", "xterm", 1); }
};
// Initialising this constant registers the environment before the tests start. googletest takes
// ownership of the object and deletes it, so nothing here may do so.
testing::Environment* const KNOWN_TERMINAL_TYPE = testing::AddGlobalTestEnvironment(new KnownTerminalType);

TEST_P(LoggerStyle, ColoursTheLevelOnlyWhenAskedOrAutomaticOnATerminal) {
    const StyleCase& c = GetParam();
    // With no filter the level is err, which still lets the error record below through.
    unsetenv("GEOQUILL_LOG");
    set_variable("GEOQUILL_LOG_STYLE", c.style);
    StderrCapture capture(c.stream);
    install_logger();
    log_target("geoquill").error("boom");
    const std::string text = capture.text();
    // This comes first because empty output would also contain no escape character, and an
    // uncoloured row would then pass without any record.
    ASSERT_NE(text.find("boom"), std::string::npos) << text;
    if (c.coloured) {
        // The escape sequence must follow an opening bracket directly: the colour starts inside
        // the brackets, at the level's name. The uncoloured branch is stricter and refuses an
        // escape character anywhere in the output.
        EXPECT_NE(text.find("[\x1b["), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerStyle, testing::ValuesIn(STYLE_CASES),
                         [](const testing::TestParamInfo<StyleCase>& info) { return info.param.name; });

}  // namespace
}  // namespace geoquill

// The HTTP client's library is loaded on the first request: what a request gives when the
// loader finds an unreadable file or a library without curl's functions where libcurl should
// be, and that a later request loads the real one once it is back. Each case runs in a child
// process that bind-mounts the stand-in over libcurl in a mount namespace of its own, so neither
// this process nor the machine ever sees the stand-in. The test binary must not link libcurl:
// the loader would then never look for it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/regeo.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/mounts.hpp"
#include "support/paths.hpp"
#include "support/temp_folder.hpp"

namespace geoquill {
namespace {

using test::REGEO_PATH;

using test::HttpsServer;
using test::json_reply;

constexpr const char* CURL_NAME = "libcurl.so.4";
constexpr const char* ADDRESS = "北京市东城区东华门街道";
constexpr const char* BUILDER = "网络请求失败: builder error";

// The file the loader opens for libcurl, found by a child so that this process never loads it.
test::ChildReport libcurl_file() {
    return test::run_in_child([] {
        void* handle = ::dlopen(CURL_NAME, RTLD_NOW | RTLD_LOCAL);
        link_map* map = nullptr;
        if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return std::string();
        std::error_code error;
        return std::filesystem::canonical(map->l_name, error).string();
    });
}

enum class StandIn { none, empty_file, library_without_curl };

struct LoadCase {
    const char* name;
    StandIn stand_in;
    const char* first_text;  // what the request made while the stand-in covers libcurl gives
};

std::ostream& operator<<(std::ostream& out, const LoadCase& c) {
    return out << c.name;
}

const LoadCase LOAD_CASES[] = {
    // Shows that the child's set-up alone does not make the request fail.
    {"real_library", StandIn::none, ADDRESS},
    {"unreadable_file", StandIn::empty_file, BUILDER},
    {"functions_missing", StandIn::library_without_curl, BUILDER},
};

// What the child saw: the first request's text, how many requests reached the server by then,
// and the text of a second request made after the stand-in was removed.
struct Outcome {
    std::string first_text;
    size_t requests_after_first = 0;
    std::string second_text;
};

std::string text_of(const std::expected<std::string, std::string>& result) {
    return result ? *result : result.error();
}

// The child's side: cover, request, uncover, request. A line per field.
std::string run_case(const LoadCase& c, const std::filesystem::path& libcurl,
                     const std::filesystem::path& stand_in) {
    if (::dlopen(CURL_NAME, RTLD_NOW | RTLD_NOLOAD) != nullptr)
        return "libcurl is already loaded in the test process, so the loader would not look for it";
    if (auto why = test::enter_private_mounts()) return test::skip(*why);
    const bool covered = c.stand_in != StandIn::none;
    if (covered) {
        if (auto why = test::bind_mount(stand_in, libcurl)) return test::skip(*why);
    }

    HttpsServer server;
    server.on(REGEO_PATH,
              json_reply(std::string(R"({"status":"1","info":"OK","regeocode":{"formatted_address":")") +
                         ADDRESS + "\"}}"));
    const std::string first = text_of(reverse_geocode(server.service(), 116.4, 39.9, "k"));
    const size_t requests = server.requests().size();
    if (covered) {
        if (auto why = test::unmount(libcurl)) return *why;
    }
    const std::string second = text_of(reverse_geocode(server.service(), 116.4, 39.9, "k"));
    return first + "\n" + std::to_string(requests) + "\n" + second + "\n";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The child inherits the cleared proxy variables.
class ApiLibraryLoad : public test::NoProxyTestWithParam<LoadCase> {};

TEST_P(ApiLibraryLoad, FailsAsBuilderErrorUntilLibcurlLoads) {
    const LoadCase& c = GetParam();
    const test::ChildReport found = libcurl_file();
    ASSERT_TRUE(found.completed) << found.text;
    const std::string libcurl = found.text;
    ASSERT_FALSE(libcurl.empty()) << "the loader finds no " << CURL_NAME;

    test::TempFolder folder;
    std::filesystem::path stand_in;
    if (c.stand_in == StandIn::empty_file) {
        stand_in = folder.path() / "empty.so";
        std::ofstream(stand_in).close();
    } else if (c.stand_in == StandIn::library_without_curl) {
        stand_in = NOT_CURL_LIBRARY;
    }

    const test::ChildReport report = test::run_in_child([&] { return run_case(c, libcurl, stand_in); });
    if (report.skip_reason)
        GTEST_SKIP() << "needs a private mount namespace (run as root): " << *report.skip_reason;
    ASSERT_TRUE(report.completed) << report.text;
    const std::vector<std::string> lines = lines_of(report.text);
    ASSERT_EQ(lines.size(), 3u) << report.text;
    const Outcome outcome{lines[0], std::stoul(lines[1]), lines[2]};

    EXPECT_EQ(outcome.first_text, c.first_text);
    // A client that cannot be set up sends nothing.
    EXPECT_EQ(outcome.requests_after_first, c.stand_in == StandIn::none ? 1u : 0u);
    // A failed load is not remembered: the next request finds the real library.
    EXPECT_EQ(outcome.second_text, ADDRESS);
}

INSTANTIATE_TEST_SUITE_P(StandIns, ApiLibraryLoad, ::testing::ValuesIn(LOAD_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace geoquill

// The HTTP client's library is loaded on the first request: what a request gives when the
// loader finds an unreadable file or a library without curl's functions where libcurl should
// be, and that a later request loads the real one once it is back. Each case runs in a child
// process that bind-mounts the stand-in over libcurl in a mount namespace of its own, so neither
// this process nor the machine ever sees the stand-in. The test binary must not link libcurl:
// the loader would then never look for it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "support/https_server.hpp"

namespace geoquill {
namespace {

using test_support::HttpsServer;
using test_support::json_reply;

constexpr const char* CURL_NAME = "libcurl.so.4";
constexpr const char* REGEO_PATH = "/v3/geocode/regeo";
constexpr const char* ADDRESS = "北京市东城区东华门街道";
constexpr const char* BUILDER = "网络请求失败: builder error";
constexpr const char* SKIP_MARK = "skip: ";

// Runs `body` in a forked child and gives what it returned, or why the child did not return.
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string result = body();
        size_t written = 0;
        while (written < result.size()) {
            const ssize_t n = ::write(fds[1], result.data() + written, result.size() - written);
            if (n <= 0) ::_exit(2);
            written += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "the child did not start";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child died: status " + std::to_string(status);
    return output;
}

// The file the loader opens for libcurl, found by a child so that this process never loads it.
std::string libcurl_file() {
    return in_child([] {
        void* handle = ::dlopen(CURL_NAME, RTLD_NOW | RTLD_LOCAL);
        link_map* map = nullptr;
        if (handle == nullptr || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return std::string();
        std::error_code error;
        return std::filesystem::canonical(map->l_name, error).string();
    });
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "geoquill-library-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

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
    if (::unshare(CLONE_NEWNS) != 0)
        return SKIP_MARK + std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Without this, the bind mount would propagate back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return SKIP_MARK + std::string("making / private: ") + std::strerror(errno);
    const bool covered = c.stand_in != StandIn::none;
    if (covered && ::mount(stand_in.c_str(), libcurl.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return SKIP_MARK + ("bind-mounting over " + libcurl.string() + ": ") + std::strerror(errno);

    test_support::clear_proxy_environment();
    HttpsServer server;
    server.on(REGEO_PATH,
              json_reply(std::string(R"({"status":"1","info":"OK","regeocode":{"formatted_address":")") +
                         ADDRESS + "\"}}"));
    const std::string first = text_of(reverse_geocode(server.service(), 116.4, 39.9, "k"));
    const size_t requests = server.requests().size();
    if (covered && ::umount(libcurl.c_str()) != 0) return std::string("umount: ") + std::strerror(errno);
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

class ApiLibraryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ApiLibraryLoad, FailsAsBuilderErrorUntilLibcurlLoads) {
    const LoadCase& c = GetParam();
    const std::string libcurl = libcurl_file();
    ASSERT_FALSE(libcurl.empty()) << "the loader finds no " << CURL_NAME;

    TempFolder folder;
    std::filesystem::path stand_in;
    if (c.stand_in == StandIn::empty_file) {
        stand_in = folder.path() / "empty.so";
        std::ofstream(stand_in).close();
    } else if (c.stand_in == StandIn::library_without_curl) {
        stand_in = NOT_CURL_LIBRARY;
    }

    const std::string report = in_child([&] { return run_case(c, libcurl, stand_in); });
    if (report.starts_with(SKIP_MARK))
        GTEST_SKIP() << "needs a private mount namespace (run as root): " << report;
    const std::vector<std::string> lines = lines_of(report);
    ASSERT_EQ(lines.size(), 3u) << report;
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

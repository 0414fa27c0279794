// Local cost of one GPS query: the conversion and the reverse geocoding through the real
// functions, against an in-process HTTPS server that answers at once, next to two runs of the
// curl command with the same roots against the same server. Runs alternate, medians are
// compared. A second pair of figures uses the full built-in root set plus the test authority on
// both sides, which is what every shipped request loads. Last, the resident memory after each of
// four rounds of 1,000 queries.
//
// usage: query_bench [RUNS] [CURL]    (defaults: 200, "curl" from PATH)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/builtin_roots.hpp"
#include "api/convert.hpp"
#include "api/regeo.hpp"
#include "support/https_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using geoquill::Service;

constexpr const char* KEY = "0123456789abcdef0123456789abcdef";

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One GPS query as the query view runs it; false when either request fails.
bool our_query(const Service& service) {
    const auto pair = geoquill::convert_coordinates(service, 116.397128, 39.916527, "gps", KEY);
    if (!pair) return false;
    return geoquill::reverse_geocode(service, pair->first, pair->second, KEY).has_value();
}

bool run_curl(const std::string& curl, const std::string& ca_file, const std::string& url) {
    // -q first: no ~/.curlrc.
    std::vector<std::string> args = {curl, "-q", "-s", "-o", "/dev/null", "--cacert", ca_file, url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, curl.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool curl_query(const std::string& curl, const std::string& ca_file, const std::vector<std::string>& urls) {
    for (const auto& url : urls)
        if (!run_curl(curl, ca_file, url)) return false;
    return true;
}

struct Figures {
    double ours_ms;
    double curl_ms;
};

// Alternates which side goes first, so drifts in machine load fall on both.
bool compare(int runs, const Service& service, const std::string& curl, const std::string& ca_file,
             const std::vector<std::string>& urls, Figures& figures) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 5; ++i)
        if (!our_query(service) || !curl_query(curl, ca_file, urls)) return false;
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            const bool ours_now = (side == 0) == (i % 2 == 0);
            const auto start = Clock::now();
            if (!(ours_now ? our_query(service) : curl_query(curl, ca_file, urls))) return false;
            (ours_now ? ours : theirs).push_back(milliseconds_since(start));
        }
    }
    figures = {median(ours), median(theirs)};
    return true;
}

void print(const char* label, const Figures& f) {
    std::printf("%-38s geoquill %8.3f ms   curl x2 %8.3f ms   ratio %.3f\n", label, f.ours_ms, f.curl_ms,
                f.ours_ms / f.curl_ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string curl = argc > 2 ? argv[2] : "curl";
    geoquill::test_support::clear_proxy_environment();

    geoquill::test_support::HttpsServer server;
    server.on("/v3/assistant/coordinate/convert",
              geoquill::test_support::json_reply(
                  R"({"status":"1","info":"ok","infocode":"10000","locations":"116.403363,39.917866"})"));
    server.on(
        "/v3/geocode/regeo",
        geoquill::test_support::json_reply(
            R"({"status":"1","info":"OK","infocode":"10000","regeocode":{"formatted_address":"北京市东城区东华门街道故宫博物院","addressComponent":{"province":"北京市","city":[]}}})"));
    const std::vector<std::string> urls = {
        server.origin() +
            "/v3/assistant/coordinate/convert?locations=116.397128,39.916527&coordsys=gps&key=" + KEY,
        server.origin() + "/v3/geocode/regeo?location=116.403363,39.917866&key=" + KEY + "&extensions=base",
    };

    const auto folder =
        std::filesystem::temp_directory_path() / ("geoquill-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string test_ca = (folder / "test-ca.pem").string();
    const std::string full_set = (folder / "builtin-and-test-ca.pem").string();
    std::ofstream(test_ca) << server.authority_pem();
    std::ofstream(full_set) << geoquill::builtin_roots_pem() << server.authority_pem();

    Service service = server.service(std::chrono::seconds(30));
    Service full_service = service;
    full_service.http.roots_pem = std::string(geoquill::builtin_roots_pem()) + server.authority_pem();

    int status = 0;
    Figures figures{};
    std::printf("%d alternating runs, medians; two requests per query\n", runs);
    if (compare(runs, service, curl, test_ca, urls, figures)) {
        print("roots: the test authority", figures);
    } else {
        std::fprintf(stderr, "a request failed (test authority)\n");
        status = 1;
    }
    if (compare(runs, full_service, curl, full_set, urls, figures)) {
        print("roots: built-in set + test authority", figures);
    } else {
        std::fprintf(stderr, "a request failed (built-in set)\n");
        status = 1;
    }

    // Growth shows as a rise from one thousand to the next; the first may still warm allocator pools.
    std::printf("resident memory (the in-process server included):");
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 1000; ++i) {
            our_query(service);
            server.clear_requests();  // the server's own record would otherwise grow
        }
        std::printf(" %ld", resident_kib());
    }
    std::printf(" KiB after each 1,000 queries\n");

    std::filesystem::remove_all(folder);
    return status;
}

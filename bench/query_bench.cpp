// Local cost of one GPS query: the conversion and the reverse geocoding through the real
// functions, against an in-process HTTPS server that answers at once. Runs alternate, medians
// are compared:
//   - in process: with only the test authority as roots (the floor), with the built-in set plus
//     the test authority (what every shipped request trusts), and two curl command runs
//   - a fresh process of this program that queries once with the built-in set plus the test
//     authority, against two curl command runs with the same roots
// Last, the resident memory after each of four rounds of 1,000 queries.
//
// usage: query_bench [RUNS] [CURL]    (defaults: 200, "curl" from PATH)
//        query_bench --once ORIGIN ROOTS_FILE    (one query; the exit status tells)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/builtin_roots.hpp"
#include "api/convert.hpp"
#include "api/regeo.hpp"
#include "api/trust_store.hpp"
#include "support/environment.hpp"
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

// One query in a new process of this program, as a user's start of the tool would make it.
bool fresh_process_query(const std::string& origin, const std::string& roots_file) {
    std::vector<std::string> args = {"/proc/self/exe", "--once", origin, roots_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Side {
    const char* label;
    std::function<bool()> run;
};

// Medians in milliseconds, one per side. The order of the sides rotates from run to run, so
// drifts in machine load fall on all of them. Empty when a run fails.
std::vector<double> compare(int runs, const std::vector<Side>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int i = 0; i < 5; ++i)
        for (const Side& side : sides)
            if (!side.run()) return {};
    for (int i = 0; i < runs; ++i) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t which = (k + static_cast<size_t>(i)) % sides.size();
            const auto start = Clock::now();
            if (!sides[which].run()) return {};
            times[which].push_back(milliseconds_since(start));
        }
    }
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(median(t));
    return medians;
}

// Each side's median and its ratio to the first side's.
bool report(const char* title, int runs, const std::vector<Side>& sides) {
    const std::vector<double> medians = compare(runs, sides);
    if (medians.empty()) {
        std::fprintf(stderr, "a request failed (%s)\n", title);
        return false;
    }
    std::printf("%s (ratio to the first line)\n", title);
    for (size_t k = 0; k < sides.size(); ++k)
        std::printf("  %-50s %9.3f ms   %6.3f\n", sides[k].label, medians[k], medians[k] / medians[0]);
    return true;
}

int query_once(const std::string& origin, const std::string& roots_file) {
    std::ifstream in(roots_file, std::ios::binary);
    std::ostringstream roots;
    roots << in.rdbuf();
    Service service{origin, {}};
    service.http.roots_pem = roots.str();
    return our_query(service) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--once") return query_once(argv[2], argv[3]);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const std::string curl = argc > 2 ? argv[2] : "curl";
    const geoquill::test::ScopedEnvironment no_proxy(geoquill::test::PROXY_VARIABLES);

    geoquill::test::HttpsServer server;
    server.on("/v3/assistant/coordinate/convert",
              geoquill::test::json_reply(
                  R"({"status":"1","info":"ok","infocode":"10000","locations":"116.403363,39.917866"})"));
    server.on(
        "/v3/geocode/regeo",
        geoquill::test::json_reply(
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
    std::printf("%d rotating runs, medians; two requests per query\n", runs);
    if (!report("in process", runs,
                {{"geoquill, roots: test authority (floor)", [&] { return our_query(service); }},
                 {"geoquill, roots: built-in set + test authority", [&] { return our_query(full_service); }},
                 // What every request paid while curl parsed the roots for each handle.
                 {"geoquill, same roots as a blob per request",
                  [&] {
                      geoquill::detail::refuse_trust_store_for_testing(true);
                      const bool ok = our_query(full_service);
                      geoquill::detail::refuse_trust_store_for_testing(false);
                      return ok;
                  }},
                 {"curl x2, roots: test authority", [&] { return curl_query(curl, test_ca, urls); }},
                 {"curl x2, roots: built-in set + test authority",
                  [&] { return curl_query(curl, full_set, urls); }}}))
        status = 1;
    if (!report("fresh process, roots: built-in set + test authority", std::max(1, runs / 4),
                {{"curl x2", [&] { return curl_query(curl, full_set, urls); }},
                 {"geoquill, one query", [&] { return fresh_process_query(server.origin(), full_set); }}}))
        status = 1;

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

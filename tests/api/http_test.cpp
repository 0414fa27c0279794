// The HTTP client both requests share, driven through reverse_geocode and convert_coordinates
// against local servers: the four failure texts, redirects, the two time limits, the trusted
// roots, the headers sent, curl's debug output, and the proxies taken from the environment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/builtin_roots.hpp"
#include "api/convert.hpp"
#include "api/http.hpp"
#include "api/regeo.hpp"
#include "platform/log.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/log_capture.hpp"
#include "support/mounts.hpp"
#include "support/paths.hpp"
#include "support/temp_folder.hpp"

namespace geoquill {
namespace {

using namespace std::chrono_literals;
using test::ConnectProxy;
using test::CONVERT_PATH;
using test::HttpsServer;
using test::json_reply;
using test::redirect_reply;
using test::REGEO_PATH;
using test::Reply;
using test::TestAuthority;

constexpr const char* REGEO_OK = R"({"status":"1","info":"OK","regeocode":{"formatted_address":"地址"}})";
constexpr const char* CONVERT_OK = R"({"status":"1","info":"ok","locations":"1.5,2.5"})";
constexpr const char* BUILDER = "网络请求失败: builder error";
constexpr const char* SENDING = "网络请求失败: error sending request";
constexpr const char* REDIRECT = "网络请求失败: error following redirect";
constexpr const char* DECODING = "解析响应失败: error decoding response body";
// Distinctive, so that an error text carrying it (or the URL) would not match by chance.
constexpr const char* KEY = "Qz7kEYs3cr3t";
// Long enough that a test never ends by it; the server's destructor cuts such waits short.
constexpr auto FOREVER = 60s;
constexpr auto SHORT_LIMIT = 400ms;
// The most a reply body may hold.
constexpr size_t BODY_CAP = size_t{16} << 20;

// A TCP port on 127.0.0.1 that is bound but never listens, so a connection is refused for as
// long as the object lives (no other process can take the port meanwhile).
class RefusedPort {
  public:
    RefusedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a port");
        port_ = ntohs(address.sin_port);
    }
    ~RefusedPort() { ::close(fd_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Both requests run the same frame, so every failure must read the same through both.
struct Outcomes {
    std::string regeo;
    std::string convert;
};

std::string regeo_outcome(const Service& service) {
    const auto address = reverse_geocode(service, 116.4, 39.9, KEY);
    return address ? "ok: " + *address : address.error();
}

Outcomes run_both(const Service& service) {
    const auto address = reverse_geocode(service, 116.4, 39.9, KEY);
    const auto pair = convert_coordinates(service, 116.4, 39.9, "gps", KEY);
    return {address ? "ok: " + *address : address.error(),
            pair ? "ok: " + std::to_string(pair->first) + "," + std::to_string(pair->second) : pair.error()};
}

void route_both(HttpsServer& server, const Reply& reply) {
    server.on(REGEO_PATH, reply);
    server.on(CONVERT_PATH, reply);
}

void route_both_ok(HttpsServer& server) {
    server.on(REGEO_PATH, json_reply(REGEO_OK));
    server.on(CONVERT_PATH, json_reply(CONVERT_OK));
}

// A chain of `hops` redirects from both request paths, ending at a valid reply for each.
void redirect_chain(HttpsServer& server, int hops) {
    for (const char* path : {REGEO_PATH, CONVERT_PATH}) {
        const std::string base = std::string("/hop") + path;
        server.on(path, redirect_reply(base + "/1?key=" + KEY));
        for (int i = 1; i < hops; ++i)
            server.on(base + "/" + std::to_string(i), redirect_reply(base + "/" + std::to_string(i + 1)));
        server.on(base + "/" + std::to_string(hops),
                  json_reply(path == std::string(REGEO_PATH) ? REGEO_OK : CONVERT_OK));
    }
}

// `json` (an object) padded with a member of no field to exactly `size` bytes.
std::string padded(std::string_view json, size_t size) {
    const std::string head = std::string(json.substr(0, json.size() - 1)) + R"(,"pad":")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Valid JSON for as long as it comes (whitespace after the first bytes), so only its length can fail it.
Reply endless_reply() {
    Reply reply;
    reply.body = std::string(64 * 1024, ' ');
    reply.endless = true;
    return reply;
}

Reply raw_reply(std::string text) {
    Reply reply;
    reply.raw = std::move(text);
    return reply;
}

class ApiFrame : public test::NoProxyTest {
  protected:
    HttpsServer server;
};

// --- failures ------------------------------------------------------------------------------------

struct World {
    TestAuthority authority;
    HttpsServer server{authority};
    HttpsServer misnamed{authority, "127.0.0.2"};
    RefusedPort refused;
    // Same name as the trusted authority but another key: trust by name alone would let it pass.
    HttpsServer stranger{TestAuthority("geoquill test CA")};
};

struct FailureCase {
    const char* name;
    Service (*arrange)(World&);
    const char* expected;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

Service with_limit(const HttpsServer& server, std::chrono::milliseconds limit) {
    return server.service(limit);
}

const FailureCase FAILURE_CASES[] = {
    {"connection_refused",
     [](World& w) {
         return Service{w.refused.origin(), w.server.service().http};
     },
     SENDING},
    {"untrusted_certificate",
     [](World& w) {
         return Service{w.stranger.origin(), w.server.service().http};
     },
     SENDING},
    {"certificate_for_another_host",
     [](World& w) {
         return Service{w.misnamed.origin(), w.server.service().http};
     },
     SENDING},
    {"hang_up_before_head",
     [](World& w) {
         Reply reply;
         reply.hang_up = true;
         route_both(w.server, reply);
         return w.server.service();
     },
     SENDING},
    {"head_not_in_time",
     [](World& w) {
         Reply reply = json_reply(REGEO_OK);
         reply.head_delay = FOREVER;
         route_both(w.server, reply);
         return with_limit(w.server, SHORT_LIMIT);
     },
     SENDING},
    {"eleven_redirects",
     [](World& w) {
         redirect_chain(w.server, 11);
         return w.server.service();
     },
     REDIRECT},
    {"redirect_to_plain_http",
     [](World& w) {
         route_both(w.server,
                    redirect_reply("http://127.0.0.1:" + std::to_string(w.server.port()) + "/x?key=" + KEY));
         return w.server.service();
     },
     REDIRECT},
    {"redirect_to_other_scheme",
     [](World& w) {
         route_both(w.server, redirect_reply("ftp://127.0.0.1:" + std::to_string(w.server.port()) + "/x"));
         return w.server.service();
     },
     REDIRECT},
    {"redirect_to_malformed_url",
     [](World& w) {
         route_both(w.server, redirect_reply("https://127.0.0.1:99999/x"));
         return w.server.service();
     },
     REDIRECT},
    {"redirect_to_refused_port",
     [](World& w) {
         route_both(w.server, redirect_reply(w.refused.origin() + "/x?key=" + KEY));
         return w.server.service();
     },
     SENDING},
    {"body_not_in_time",
     [](World& w) {
         Reply reply = json_reply(REGEO_OK);
         reply.body_delay = FOREVER;
         route_both(w.server, reply);
         return with_limit(w.server, SHORT_LIMIT);
     },
     DECODING},
    {"body_trickles_past_limit",
     [](World& w) {
         // Bytes keep coming, but the whole body is not there within its limit.
         Reply reply = json_reply(REGEO_OK);
         reply.byte_interval = 50ms;
         route_both(w.server, reply);
         return with_limit(w.server, SHORT_LIMIT);
     },
     DECODING},
    {"body_broken_off",
     [](World& w) {
         Reply reply = json_reply(REGEO_OK);
         reply.cut_after = 10;
         route_both(w.server, reply);
         return w.server.service();
     },
     DECODING},
    {"no_route_html_page", [](World& w) { return w.server.service(); }, DECODING},
    {"endless_body",
     [](World& w) {
         route_both(w.server, endless_reply());
         return w.server.service();
     },
     DECODING},
    {"valid_body_one_byte_over_cap",
     [](World& w) {
         w.server.on(REGEO_PATH, json_reply(padded(REGEO_OK, BODY_CAP + 1)));
         w.server.on(CONVERT_PATH, json_reply(padded(CONVERT_OK, BODY_CAP + 1)));
         return w.server.service();
     },
     DECODING},
    // Without a status line curl reads the answer as HTTP/0.9, which it refuses like a bad URL.
    {"answer_without_http_head",
     [](World& w) {
         route_both(w.server, raw_reply(std::string(REGEO_OK) + "\r\n"));
         return w.server.service();
     },
     SENDING},
    {"answer_without_http_head_after_redirect",
     [](World& w) {
         route_both(w.server, redirect_reply("/next"));
         w.server.on("/next", raw_reply(std::string(REGEO_OK) + "\r\n"));
         return w.server.service();
     },
     SENDING},
    {"garbage_after_redirect",
     [](World& w) {
         route_both(w.server, redirect_reply(w.server.origin() + "/next?key=" + KEY));
         w.server.on("/next", raw_reply("\x01\x02 no protocol at all\r\n\r\n"));
         return w.server.service();
     },
     SENDING},
    {"unknown_http_version_after_redirect",
     [](World& w) {
         route_both(w.server, redirect_reply("/next"));
         w.server.on("/next", raw_reply("HTTP/7.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
         return w.server.service();
     },
     SENDING},
    {"plain_http_origin",
     [](World& w) {
         return Service{"http://127.0.0.1:" + std::to_string(w.server.port()), w.server.service().http};
     },
     BUILDER},
    {"origin_without_scheme",
     [](World& w) {
         return Service{"127.0.0.1:" + std::to_string(w.server.port()), w.server.service().http};
     },
     BUILDER},
    {"port_out_of_range",
     [](World& w) {
         return Service{"https://127.0.0.1:99999", w.server.service().http};
     },
     BUILDER},
};

class ApiFrameFailure : public test::NoProxyTestWithParam<FailureCase> {};

// The exact text also shows that neither the key nor the URL reaches it.
TEST_P(ApiFrameFailure, GivesExactlyItsText) {
    World world;
    const Service service = GetParam().arrange(world);

    const Outcomes outcomes = run_both(service);

    EXPECT_EQ(outcomes.regeo, GetParam().expected);
    EXPECT_EQ(outcomes.convert, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(ApiFrame, ApiFrameFailure, ::testing::ValuesIn(FAILURE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiFrame, BuilderErrorSendsNothing) {
    route_both_ok(server);
    const Service plain{"http://127.0.0.1:" + std::to_string(server.port()), server.service().http};

    EXPECT_EQ(run_both(plain).regeo, BUILDER);
    EXPECT_EQ(run_both(plain).convert, BUILDER);
    EXPECT_TRUE(server.requests().empty());
}

// --- the body's size cap -------------------------------------------------------------------------

TEST_F(ApiFrame, BodyOfExactlyTheCapDecodes) {
    server.on(REGEO_PATH, json_reply(padded(REGEO_OK, BODY_CAP)));
    server.on(CONVERT_PATH, json_reply(padded(CONVERT_OK, BODY_CAP)));

    const Outcomes outcomes = run_both(server.service());

    EXPECT_EQ(outcomes.regeo, "ok: 地址");
    EXPECT_EQ(outcomes.convert, "ok: 1.500000,2.500000");
}

// The peak resident size of this process, from the kernel's own record.
size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// An endless body, read whole, would grow the process by gigabytes before any time limit.
TEST_F(ApiFrame, EndlessBodyLeavesMemoryFlat) {
    route_both(server, endless_reply());
    const size_t before = peak_resident_bytes();
    ASSERT_GT(before, 0u);

    EXPECT_EQ(regeo_outcome(server.service(3000ms)), DECODING);

    EXPECT_LT(peak_resident_bytes() - before, 2 * BODY_CAP + (size_t{64} << 20));
}

// --- redirects -----------------------------------------------------------------------------------

TEST_F(ApiFrame, FollowsTenRedirectsOfEveryKind) {
    const int statuses[] = {301, 302, 303, 307, 308};
    const std::string absolute = server.origin();
    server.on(REGEO_PATH, redirect_reply("/r/1"));
    for (int i = 1; i < 10; ++i) {
        // Alternate relative and absolute locations.
        const std::string next = "/r/" + std::to_string(i + 1);
        server.on("/r/" + std::to_string(i), redirect_reply(i % 2 ? absolute + next : next, statuses[i % 5]));
    }
    server.on("/r/10", json_reply(REGEO_OK));

    const auto address = reverse_geocode(server.service(), 1, 2, KEY);

    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(*address, "地址");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 11u);
    EXPECT_EQ(requests.back().path, "/r/10");
    for (const auto& request : requests) EXPECT_EQ(request.method, "GET");
}

TEST_F(ApiFrame, RedirectLimitComesFromSettings) {
    redirect_chain(server, 2);
    Service service = server.service();
    service.http.max_redirects = 1;

    EXPECT_EQ(regeo_outcome(service), REDIRECT);
    service.http.max_redirects = 2;
    EXPECT_EQ(regeo_outcome(service), "ok: 地址");
}

// --- time limits ---------------------------------------------------------------------------------

// Each delay stays under its own limit while their sum exceeds it, so one cap over the whole
// request would fail here.
TEST_F(ApiFrame, HeadAndBodyHaveSeparateLimits) {
    const auto limit = 1500ms;
    Reply reply = json_reply(REGEO_OK);
    reply.head_delay = limit * 6 / 10;
    reply.body_delay = limit * 6 / 10;
    server.on(REGEO_PATH, reply);

    const auto address = reverse_geocode(server.service(limit), 1, 2, KEY);

    ASSERT_TRUE(address.has_value()) << address.error();
    EXPECT_EQ(*address, "地址");
}

// Redirect hops do not restart the head's limit: it runs from the hand-over to the final head.
TEST_F(ApiFrame, HeadLimitSpansRedirects) {
    Reply first = redirect_reply("/next");
    first.head_delay = 300ms;
    Reply second = json_reply(REGEO_OK);
    second.head_delay = 300ms;
    server.on(REGEO_PATH, first);
    server.on("/next", second);

    EXPECT_EQ(regeo_outcome(server.service(450ms)), SENDING);
}

// --- trusted roots -------------------------------------------------------------------------------

// Makes `pem` trusted by the system store as this process sees it: OpenSSL's variables, and a
// private mount namespace in which curl's compiled-in CA file and folder hold only `pem`. Call
// it before any thread starts. Gives the reason when the namespace cannot be made.
std::string trust_in_system_store(const test::TempFolder& folder, const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                     X509_free);
    char hashed[32];
    std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(cert.get()));
    test::write_bytes(folder.path() / hashed, pem);
    test::write_bytes(folder.path() / "bundle.pem", pem);
    const std::string bundle = (folder.path() / "bundle.pem").string();
    ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
    ::setenv("SSL_CERT_DIR", folder.path().c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", bundle.c_str(), 1);

    std::set<std::filesystem::path> covered;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), curl_easy_cleanup);
    char* ca_file = nullptr;
    char* ca_path = nullptr;
    curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &ca_file);
    curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &ca_path);
    if (ca_file != nullptr) {
        test::write_bytes(folder.path() / std::filesystem::path(ca_file).filename(), pem);
        covered.insert(std::filesystem::path(ca_file).parent_path());
    }
    if (ca_path != nullptr) covered.insert(ca_path);

    if (auto why = test::enter_private_mounts()) return "no private mount namespace: " + *why;
    for (const auto& target : covered)
        if (auto why = test::bind_mount(folder.path(), target)) return *why;
    return {};
}

// A handle with curl's default roots, as any program on this machine would make it.
bool system_store_accepts(const std::string& url) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(
        handle.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    return curl_easy_perform(handle.get()) == CURLE_OK;
}

struct RootsCase {
    const char* name;
    bool builtin;  // else an unrelated authority
};

std::ostream& operator<<(std::ostream& out, const RootsCase& c) {
    return out << c.name;
}

class ApiFrameRoots : public test::NoProxyTestWithParam<RootsCase> {};

TEST_P(ApiFrameRoots, SystemStorePlaysNoPart) {
    const test::TempFolder folder;
    const TestAuthority authority;
    const std::string unavailable = trust_in_system_store(folder, authority.certificate_pem());
    HttpsServer server(authority);
    route_both_ok(server);
    if (unavailable.empty()) {
        ASSERT_TRUE(system_store_accepts(server.origin() + REGEO_PATH));
    }
    Service service = server.service();
    service.http.roots_pem = GetParam().builtin ? "" : TestAuthority("unrelated").certificate_pem();

    EXPECT_EQ(regeo_outcome(service), SENDING);
    // The same server passes once its authority is among the roots given.
    service.http.roots_pem += authority.certificate_pem();
    EXPECT_EQ(regeo_outcome(service), "ok: 地址");
    if (!unavailable.empty())
        GTEST_SKIP() << "only OpenSSL's variables pointed at the test authority; " << unavailable;
}

INSTANTIATE_TEST_SUITE_P(ApiFrame, ApiFrameRoots,
                         ::testing::Values(RootsCase{"builtin_roots", true}, RootsCase{"given_roots", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The compiled-in text holds every certificate of the folder it was built from, intact.
TEST(ApiBuiltinRoots, HoldEveryRootOfTheFolder) {
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(GEOQUILL_ROOTS_DIR))
        files += entry.path().extension() == ".crt";
    const std::string_view pem = builtin_roots_pem();
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);

    size_t authorities = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        authorities += X509_check_ca(cert) != 0 &&
                       X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0;
        X509_free(cert);
    }

    EXPECT_GT(files, 0u);
    EXPECT_EQ(authorities, files);
}

// --- what goes over the wire ---------------------------------------------------------------------

TEST_F(ApiFrame, SendsOnlyHostAndAccept) {
    route_both_ok(server);

    const Outcomes outcomes = run_both(server.service());
    ASSERT_EQ(outcomes.regeo, "ok: 地址");
    ASSERT_EQ(outcomes.convert, "ok: 1.500000,2.500000");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        ASSERT_EQ(request.headers.size(), 2u);
        EXPECT_EQ(request.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
        EXPECT_EQ(request.header("Accept"), "*/*");
        EXPECT_FALSE(request.header("User-Agent").has_value());
    }
}

TEST_F(ApiFrame, EveryRequestHasItsOwnConnection) {
    route_both_ok(server);

    run_both(server.service());
    run_both(server.service());

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    std::set<int> connections;
    for (const auto& request : requests) connections.insert(request.connection);
    EXPECT_EQ(connections.size(), 4u);
}

// --- curl's debug output -------------------------------------------------------------------------

class ApiFrameLog : public ApiFrame {
  protected:
    // Whatever the "curl" logger writes, captured.
    std::optional<test::LogCapture> captured;

    void capture(const char* filter) {
        if (filter)
            ::setenv("GEOQUILL_LOG", filter, 1);
        else
            ::unsetenv("GEOQUILL_LOG");
        install_logger();
        captured.emplace("curl");
    }
};

TEST_F(ApiFrameLog, DebugOutputHasNoKey) {
    capture("curl=debug");
    // The key also comes back in a redirect, so it shows in curl's texts about the next hop.
    server.on(REGEO_PATH, redirect_reply(server.origin() + "/next?key=" + KEY + "&x=1"));
    server.on("/next", json_reply(REGEO_OK));

    ASSERT_TRUE(reverse_geocode(server.service(), 1, 2, KEY).has_value());

    const std::string log = captured->text();
    EXPECT_NE(log.find("> GET /v3/geocode/regeo?location=1.000000,2.000000&key=***&extensions=base"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("key=***&x=1"), std::string::npos) << log;
    EXPECT_EQ(log.find(KEY), std::string::npos) << log;
}

TEST_F(ApiFrameLog, QuietUnlessDebugAdmitted) {
    capture("curl=info");
    route_both_ok(server);

    ASSERT_TRUE(reverse_geocode(server.service(), 1, 2, KEY).has_value());

    EXPECT_EQ(captured->text(), "");
}

struct RedactCase {
    const char* text;
    const char* redacted;
};

TEST(ApiRedactKey, ReplacesEveryKeyValue) {
    const RedactCase cases[] = {
        {"GET /p?location=1,2&key=a%26b%20c&extensions=base HTTP/1.1",
         "GET /p?location=1,2&key=***&extensions=base HTTP/1.1"},
        {"Issue another request to this URL: 'https://h/x?key=abc'",
         "Issue another request to this URL: 'https://h/x?key=***'"},
        {"/a?key=1&key=2#f", "/a?key=***&key=***#f"},
        {"key=", "key=***"},
        {"no secret here", "no secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_key(c.text), c.redacted) << c.text;
}

TEST(ApiRedactKey, DebugLinesLoseCredentialsAndTheKeyWherever) {
    const std::vector<std::string> secrets = {"pass%20word", "pass word", "Ux9", KEY};
    const RedactCase cases[] = {
        {"Proxy-Authorization: Basic VXg5OnBhc3Mgd29yZA==", "Proxy-Authorization: ***"},
        {"authorization: Bearer abc", "authorization: ***"},
        {"Uses proxy http://Ux9:pass%20word@127.0.0.1:8080/", "Uses proxy http://***@127.0.0.1:8080/"},
        {"'https://a:b@h/x?key=1' and https://c@h", "'https://***@h/x?key=***' and https://***@h"},
        {"Proxy auth using Basic with user 'Ux9'", "Proxy auth using Basic with user '***'"},
        {"X-Echo: Qz7kEYs3cr3t;Qz7kEYs3cr3t", "X-Echo: ***;***"},
        // '@' after the authority is no user-info.
        {"GET /a@b HTTP/1.1 mail me@h", "GET /a@b HTTP/1.1 mail me@h"},
        {"Host: 127.0.0.1:8080", "Host: 127.0.0.1:8080"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_debug_line(c.text, secrets), c.redacted) << c.text;
    // No secrets: nothing is taken for one (an empty key is no secret).
    EXPECT_EQ(redact_debug_line("* Connected to 127.0.0.1", {}), "* Connected to 127.0.0.1");
}

// The key comes back in a header of the reply; only "key=" values were hidden before.
TEST_F(ApiFrameLog, EchoedKeyIsHidden) {
    capture("trace");
    Reply reply = json_reply(REGEO_OK);
    reply.headers.push_back({"X-Echo", std::string("k:") + KEY});
    server.on(REGEO_PATH, reply);

    ASSERT_TRUE(reverse_geocode(server.service(), 1, 2, KEY).has_value());

    const std::string log = captured->text();
    EXPECT_NE(log.find("< X-Echo: k:***"), std::string::npos) << log;
    EXPECT_EQ(log.find(KEY), std::string::npos) << log;
}

// An empty key hides nothing else of the log.
TEST_F(ApiFrameLog, EmptyKeyHidesNothing) {
    capture("trace");
    route_both_ok(server);

    ASSERT_TRUE(reverse_geocode(server.service(), 1, 2, "").has_value());

    const std::string log = captured->text();
    EXPECT_NE(log.find("> GET /v3/geocode/regeo?location=1.000000,2.000000&key=***&extensions=base"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("< Content-Type: application/json;charset=UTF-8"), std::string::npos) << log;
}

// --- proxies from the environment ---------------------------------------------------------------

// Which variable wins, what is ignored, and REQUEST_METHOD.
enum class Route { Direct, ViaFirst, Fails };

// Values are placeholders: FIRST and SECOND are two CONNECT proxies, DEAD a proxy port that
// refuses connections, SELF the server's own address.
struct ProxyCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    Route route;
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) {
    return out << c.name;
}

const ProxyCase PROXY_CASES[] = {
    {"https_proxy_upper", {{"HTTPS_PROXY", "FIRST"}}, Route::ViaFirst},
    {"https_proxy_lower", {{"https_proxy", "FIRST"}}, Route::ViaFirst},
    {"upper_before_lower", {{"HTTPS_PROXY", "FIRST"}, {"https_proxy", "SECOND"}}, Route::ViaFirst},
    {"all_proxy_upper", {{"ALL_PROXY", "FIRST"}}, Route::ViaFirst},
    {"all_proxy_lower", {{"all_proxy", "FIRST"}}, Route::ViaFirst},
    {"all_upper_before_lower", {{"ALL_PROXY", "FIRST"}, {"all_proxy", "SECOND"}}, Route::ViaFirst},
    {"https_before_all", {{"HTTPS_PROXY", "FIRST"}, {"ALL_PROXY", "SECOND"}}, Route::ViaFirst},
    {"lower_https_before_all", {{"https_proxy", "FIRST"}, {"ALL_PROXY", "SECOND"}}, Route::ViaFirst},
    // An empty variable counts as unset.
    {"empty_https_proxy_skipped", {{"HTTPS_PROXY", ""}, {"ALL_PROXY", "FIRST"}}, Route::ViaFirst},
    {"http_proxy_ignored", {{"HTTP_PROXY", "DEAD"}, {"http_proxy", "DEAD"}}, Route::Direct},
    {"no_proxy_upper", {{"HTTPS_PROXY", "FIRST"}, {"NO_PROXY", "SELF"}}, Route::Direct},
    {"no_proxy_lower", {{"ALL_PROXY", "FIRST"}, {"no_proxy", "SELF"}}, Route::Direct},
    {"no_proxy_upper_before_lower",
     {{"HTTPS_PROXY", "FIRST"}, {"NO_PROXY", "example.invalid"}, {"no_proxy", "SELF"}},
     Route::ViaFirst},
    {"no_proxy_other_host", {{"HTTPS_PROXY", "FIRST"}, {"NO_PROXY", "example.invalid"}}, Route::ViaFirst},
    {"request_method_disables_all",
     {{"HTTPS_PROXY", "DEAD"},
      {"https_proxy", "DEAD"},
      {"ALL_PROXY", "DEAD"},
      {"all_proxy", "DEAD"},
      {"REQUEST_METHOD", "GET"}},
     Route::Direct},
    {"request_method_empty_still_set", {{"HTTPS_PROXY", "DEAD"}, {"REQUEST_METHOD", ""}}, Route::Direct},
    {"dead_proxy_fails", {{"HTTPS_PROXY", "DEAD"}}, Route::Fails},
};

class ApiProxy : public test::NoProxyTestWithParam<ProxyCase> {
  protected:
    HttpsServer server;
    ConnectProxy first;
    ConnectProxy second;
};

TEST_P(ApiProxy, TakesProxyFromEnvironment) {
    server.on("/v3/geocode/regeo",
              json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})"));
    std::string dead_url;
    {
        // A proxy that has stopped: its port refuses connections.
        ConnectProxy dead;
        dead_url = dead.url();
    }
    const auto expand = [&](std::string_view value) -> std::string {
        if (value == "FIRST") return first.url();
        if (value == "SECOND") return second.url();
        if (value == "DEAD") return dead_url;
        if (value == "SELF") return "127.0.0.1";
        return std::string(value);
    };
    for (const auto& [name, value] : GetParam().environment) ::setenv(name, expand(value).c_str(), 1);

    const auto address = reverse_geocode(server.service(), 1, 2, "k");

    const std::string target = "127.0.0.1:" + std::to_string(server.port());
    switch (GetParam().route) {
        case Route::Direct:
            ASSERT_TRUE(address.has_value()) << address.error();
            EXPECT_TRUE(first.tunnels().empty());
            break;
        case Route::ViaFirst:
            ASSERT_TRUE(address.has_value()) << address.error();
            EXPECT_EQ(first.tunnels(), std::vector<std::string>{target});
            break;
        case Route::Fails:
            ASSERT_FALSE(address.has_value());
            EXPECT_EQ(address.error(), "网络请求失败: error sending request");
            break;
    }
    EXPECT_TRUE(second.tunnels().empty());
    EXPECT_EQ(server.requests().size(), GetParam().route == Route::Fails ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(ApiProxy, ApiProxy, ::testing::ValuesIn(PROXY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The proxy's reply to CONNECT is no response head: the head's limit still runs after it.
class ApiProxyLimits : public test::NoProxyTest {};

TEST_F(ApiProxyLimits, HeadLimitRunsPastTheTunnel) {
    HttpsServer server;
    ConnectProxy proxy;
    test::Reply reply = json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})");
    reply.head_delay = std::chrono::seconds(60);
    server.on("/v3/geocode/regeo", reply);
    ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);

    const auto address = reverse_geocode(server.service(std::chrono::milliseconds(400)), 1, 2, "k");

    ASSERT_EQ(proxy.tunnels().size(), 1u);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error(), "网络请求失败: error sending request");
}

// A proxy that asks for credentials, and a server that echoes the key: the trace of curl shows
// neither the credentials, in any form, nor the key, whether the proxy takes them or not.
struct CredentialsCase {
    const char* name;
    const char* password;  // what the proxy URL gives; the proxy wants PASSWORD
    bool tunnelled;
};

std::ostream& operator<<(std::ostream& out, const CredentialsCase& c) {
    return out << c.name;
}

constexpr const char* USER = "Ux9proxyuser";
constexpr const char* PASSWORD = "Pw4s3cretpass";

class ApiProxyLog : public test::NoProxyTestWithParam<CredentialsCase> {};

TEST_P(ApiProxyLog, TraceHidesCredentialsAndKey) {
    const std::string credentials = std::string(USER) + ":" + GetParam().password;
    std::string basic_token(64, '\0');
    basic_token.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(basic_token.data()),
        reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()))));
    HttpsServer server;
    ConnectProxy proxy(std::string(USER) + ":" + PASSWORD);
    test::Reply reply = json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})");
    reply.headers.push_back({"X-Echo-Key", KEY});
    server.on("/v3/geocode/regeo", reply);
    const std::string proxy_url =
        "http://" + credentials + "@" + proxy.url().substr(std::string_view("http://").size());
    ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
    ::setenv("GEOQUILL_LOG", "trace", 1);
    install_logger();
    test::LogCapture captured("curl");

    const auto address = reverse_geocode(server.service(), 1, 2, KEY);

    const std::string log = captured.text();
    // The credentials reached the proxy, and their header is in the trace, hidden.
    EXPECT_NE(log.find("> Proxy-Authorization: ***"), std::string::npos) << log;
    if (GetParam().tunnelled) {
        ASSERT_TRUE(address.has_value()) << address.error();
        EXPECT_EQ(proxy.tunnels().size(), 1u);
        EXPECT_NE(log.find("< X-Echo-Key: ***"), std::string::npos) << log;
    } else {
        ASSERT_FALSE(address.has_value());
        EXPECT_EQ(address.error(), "网络请求失败: error sending request");
        EXPECT_TRUE(proxy.tunnels().empty());
    }
    for (const std::string& secret :
         {std::string(USER), std::string(GetParam().password), basic_token, std::string(KEY)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
}

INSTANTIATE_TEST_SUITE_P(ApiProxyLog, ApiProxyLog,
                         ::testing::Values(CredentialsCase{"accepted", PASSWORD, true},
                                           CredentialsCase{"refused_with_407", "Wr0ngpassw0rd", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace geoquill

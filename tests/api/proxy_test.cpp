// Proxies from the environment: which variable wins, what is ignored, and REQUEST_METHOD.
// Each case runs in its own process under ctest, so setting variables here touches no other case.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/regeo.hpp"
#include "platform/log.hpp"
#include "support/https_server.hpp"

namespace geoquill {
namespace {

using test_support::ConnectProxy;
using test_support::HttpsServer;
using test_support::json_reply;

// Sends one geocoding request to a local HTTPS server under proxy variables set for the case, then
// judges the route by what the servers recorded: the tunnels each CONNECT proxy opened and the
// requests that reached the server. The server and proxies must run before the variables are set,
// because their ports go into the values. Two further tests reuse this setup with a single proxy,
// one for the time limit after a tunnel is open, the other for what curl's trace reveals.
enum class Route { Direct, ViaFirst, Fails };

// Values are placeholders: FIRST and SECOND are two CONNECT proxies, DEAD a proxy port that
// refuses connections, SELF the server's own address.
struct ProxyCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    // The route the request must take. Only the first proxy is ever expected to carry it, so
    // ViaFirst also means that the second one stays unused.
    Route route;
};

std::ostream& operator<<(std::ostream& out, const ProxyCase& c) {
    return out << c.name;
}

// Where two variables compete, the one that should lose points to SECOND, so a wrong choice shows
// up as a tunnel there. In no_proxy_upper_before_lower, NO_PROXY names another host and hides the
// no_proxy entry that would match, so the request is still tunnelled. Variables that must be
// ignored hold DEAD, which turns any use of them into a failed request.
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

class ApiProxy : public ::testing::TestWithParam<ProxyCase> {
  protected:
    // Runs after the server and proxies are constructed but before the test body, so it cannot
    // wipe the variables that the case sets.
    void SetUp() override { test_support::clear_proxy_environment(); }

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
        // The URL is copied out before the scope ends, since the proxy object is gone after it and
        // only its former address is wanted.
        dead_url = dead.url();
    }
    // Placeholders become real addresses here because the table is built before any port is known.
    // Other values, such as the empty string, GET or example.invalid, pass through unchanged. SELF
    // yields the host without a port.
    const auto expand = [&](std::string_view value) -> std::string {
        if (value == "FIRST") return first.url();
        if (value == "SECOND") return second.url();
        if (value == "DEAD") return dead_url;
        if (value == "SELF") return "127.0.0.1";
        return std::string(value);
    };
    // setenv copies its arguments, so the temporary string from expand may end with the statement.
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
            // Comparing the whole list checks both the CONNECT target and that exactly one tunnel
            // was opened.
            EXPECT_EQ(first.tunnels(), std::vector<std::string>{target});
            break;
        case Route::Fails:
            ASSERT_FALSE(address.has_value());
            EXPECT_EQ(address.error(), "网络请求失败: error sending request");
            break;
    }
    EXPECT_TRUE(second.tunnels().empty());
    // Zero requests for a dead proxy proves that the client does not fall back to a direct
    // connection.
    EXPECT_EQ(server.requests().size(), GetParam().route == Route::Fails ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(ApiProxy, ApiProxy, ::testing::ValuesIn(PROXY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The proxy's reply to CONNECT is no response head: the head's limit still runs after it.
TEST(ApiProxyLimits, HeadLimitRunsPastTheTunnel) {
    test_support::clear_proxy_environment();
    HttpsServer server;
    ConnectProxy proxy;
    test_support::Reply reply =
        json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})");
    // The delay is far longer than the 400 ms limit given below, so the response head cannot
    // arrive in time.
    reply.head_delay = std::chrono::seconds(60);
    server.on("/v3/geocode/regeo", reply);
    ::setenv("HTTPS_PROXY", proxy.url().c_str(), 1);

    const auto address = reverse_geocode(server.service(std::chrono::milliseconds(400)), 1, 2, "k");

    // An unreachable proxy would give the same error text. One recorded tunnel shows that CONNECT
    // succeeded and that the failure came afterwards.
    ASSERT_EQ(proxy.tunnels().size(), 1u);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error(), "网络请求失败: error sending request");
}

// A proxy that asks for credentials, and a server that echoes the key: the trace of curl shows
// neither the credentials, in any form, nor the key, whether the proxy takes them or not.
struct CredentialsCase {
    const char* name;
    const char* password;  // what the proxy URL gives; the proxy wants PASSWORD
    // True only when the password above equals PASSWORD; otherwise the request must fail with no
    // tunnel.
    bool tunnelled;
};

std::ostream& operator<<(std::ostream& out, const CredentialsCase& c) {
    return out << c.name;
}

constexpr const char* USER = "Ux9proxyuser";
constexpr const char* PASSWORD = "Pw4s3cretpass";

class ApiProxyLog : public ::testing::TestWithParam<CredentialsCase> {};

TEST_P(ApiProxyLog, TraceHidesCredentialsAndKey) {
    test_support::clear_proxy_environment();
    constexpr const char* KEY = "Qz7kEYs3cr3t";
    const std::string credentials = std::string(USER) + ":" + GetParam().password;
    std::string basic_token(64, '\0');
    // EVP_EncodeBlock writes four characters for every three input bytes, rounded up, plus a
    // terminating NUL. Both cases have 12 + 1 + 13 = 26 bytes of credentials, which gives 36
    // characters and fits the 64-byte buffer. The return value leaves out the NUL, so the resize
    // trims the string to the token itself.
    basic_token.resize(static_cast<size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(basic_token.data()),
        reinterpret_cast<const unsigned char*>(credentials.data()), static_cast<int>(credentials.size()))));
    HttpsServer server;
    ConnectProxy proxy(std::string(USER) + ":" + PASSWORD);
    test_support::Reply reply =
        json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})");
    reply.headers.push_back({"X-Echo-Key", KEY});
    server.on("/v3/geocode/regeo", reply);
    const std::string proxy_url =
        "http://" + credentials + "@" + proxy.url().substr(std::string_view("http://").size());
    ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
    ::setenv("GEOQUILL_LOG", "trace", 1);
    install_logger();
    std::ostringstream captured;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(captured);
    sink->set_pattern("%v");
    // Adds a sink beside the existing ones. It must be attached before the request, or the trace
    // would miss the CONNECT exchange.
    log_target("curl").sinks().push_back(sink);

    const auto address = reverse_geocode(server.service(), 1, 2, KEY);

    const std::string log = captured.str();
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
    // Looks for the user name and password separately as well as for their Base64 token, since a
    // trace could leak either form. These checks also run for the refused password.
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

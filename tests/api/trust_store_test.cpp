// The trusted roots parsed once per distinct roots text and shared by the TLS contexts of all
// requests: how often a store is built, that stores of different roots never trust each other's
// servers, that nothing but certificates carries over, and the blob when the backend refuses.
// Builds are counted from each case's start, so the cases may share a process.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/regeo.hpp"
#include "api/trust_store.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace geoquill {
namespace {

using test::REGEO_PATH;

using test::HttpsServer;
using test::json_reply;
using test::TestAuthority;

constexpr const char* REGEO_OK = R"({"status":"1","info":"OK","regeocode":{"formatted_address":"地址"}})";
constexpr const char* SENDING = "网络请求失败: error sending request";

std::string outcome(const Service& service) {
    const auto address = reverse_geocode(service, 116.4, 39.9, "k");
    return address ? "ok: " + *address : address.error();
}

class ApiTrustStore : public test::NoProxyTest {
  protected:
    void SetUp() override {
        first.on(REGEO_PATH, json_reply(REGEO_OK));
        second.on(REGEO_PATH, json_reply(REGEO_OK));
    }
    void TearDown() override { detail::refuse_trust_store_for_testing(false); }
    // Stores built since the case began.
    size_t builds() const { return detail::trust_store_builds() - builds_at_start; }

    const size_t builds_at_start = detail::trust_store_builds();

    // Each signed by an authority of its own.
    HttpsServer first;
    HttpsServer second;
};

TEST_F(ApiTrustStore, BuiltOncePerRootsText) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(outcome(first.service()), "ok: 地址");
    EXPECT_EQ(builds(), 1u);

    // Other roots get a store of their own; the first is still there for its text.
    ASSERT_EQ(outcome(second.service()), "ok: 地址");
    ASSERT_EQ(outcome(first.service()), "ok: 地址");
    EXPECT_EQ(builds(), 2u);
}

// A store shared wrongly would let a server pass under roots that do not hold its authority.
TEST_F(ApiTrustStore, StoresDoNotBleedIntoEachOther) {
    const Service first_roots = first.service();
    const Service second_roots = second.service();
    struct Case {
        const HttpsServer& server;
        const Service& roots;
        const char* expected;
    };
    const Case cases[] = {
        {first, first_roots, "ok: 地址"},   {second, first_roots, SENDING},
        {second, second_roots, "ok: 地址"}, {first, second_roots, SENDING},
        {first, first_roots, "ok: 地址"},
    };
    for (const Case& c : cases) {
        Service service = c.roots;
        service.origin = c.server.origin();
        EXPECT_EQ(outcome(service), c.expected) << c.server.origin() << " trusting " << &c.roots;
    }
    // Both went through shared stores, not the blob.
    EXPECT_EQ(builds(), 2u);
}

// Same subject name as the trusted authority, another key: a store keyed or matched by name
// would let it pass.
TEST_F(ApiTrustStore, UntrustedCertificateFailsOnTheSharedStore) {
    HttpsServer stranger{TestAuthority("geoquill test CA")};
    stranger.on(REGEO_PATH, json_reply(REGEO_OK));
    ASSERT_EQ(outcome(first.service()), "ok: 地址");
    Service service = first.service();
    service.origin = stranger.origin();

    EXPECT_EQ(outcome(service), SENDING);
    EXPECT_EQ(builds(), 1u);
}

// Only certificates are shared: every request has a connection and a TLS session of its own.
TEST_F(ApiTrustStore, NoSessionCarriesOver) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(outcome(first.service()), "ok: 地址");

    const auto requests = first.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<int> connections;
    for (const auto& request : requests) {
        connections.insert(request.connection);
        EXPECT_FALSE(request.tls_resumed);
    }
    EXPECT_EQ(connections.size(), 3u);
}

TEST_F(ApiTrustStore, RefusedBackendFallsBackToTheBlob) {
    detail::refuse_trust_store_for_testing(true);
    Service untrusted = first.service();
    untrusted.origin = second.origin();

    EXPECT_EQ(outcome(first.service()), "ok: 地址");
    EXPECT_EQ(outcome(untrusted), SENDING);
    EXPECT_EQ(builds(), 0u);
}

// A roots text with no certificate in it makes no store; curl then judges the text itself.
TEST_F(ApiTrustStore, TextWithoutCertificatesTrustsNothing) {
    Service service = first.service();
    service.http.roots_pem = "no certificate here\n";

    EXPECT_EQ(outcome(service), SENDING);
    service.http.roots_pem =
        first.authority_pem() + "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(outcome(service), SENDING);
}

// Requests on several threads at once share one store per roots text.
TEST_F(ApiTrustStore, ThreadsShareTheCache) {
    std::vector<std::string> outcomes(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = outcome(i % 2 ? first.service() : second.service()); });
    for (auto& thread : threads) thread.join();

    for (const auto& text : outcomes) EXPECT_EQ(text, "ok: 地址");
    EXPECT_EQ(builds(), 2u);
}

}  // namespace
}  // namespace geoquill

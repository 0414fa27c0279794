// The shipped service: where the requests go and the client's limits.
#include <gtest/gtest.h>

#include <chrono>

#include "api/service.hpp"

namespace geoquill {
namespace {

using namespace std::chrono_literals;

TEST(AmapService, GoesToTheMapServiceWithTheBuiltInRootsAndTheShippedLimits) {
    const Service& service = amap_service();
    EXPECT_EQ(service.origin, "https://restapi.amap.com");
    // Empty: the roots compiled into the binary, never a system store.
    EXPECT_TRUE(service.http.roots_pem.empty());
    EXPECT_EQ(service.http.head_limit, 30s);
    EXPECT_EQ(service.http.body_limit, 30s);
    EXPECT_EQ(service.http.max_redirects, 10);
    EXPECT_EQ(&amap_service(), &service) << "one shipped value for the whole process";
}

}  // namespace
}  // namespace geoquill

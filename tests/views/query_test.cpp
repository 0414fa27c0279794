// run_query against a local map service: the checks before any request, the two requests and
// the messages they leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "api/convert.hpp"
#include "api/regeo.hpp"
#include "app/app.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/service_replies.hpp"

namespace geoquill {
namespace {

using test::CONVERT_PATH;
using test::query_value;
using test::REGEO_PATH;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Calls run_query directly, without a window, against a local server that keeps the requests it
// receives. The fixture presets a key and good replies for both paths, so a test changes only the
// input, key or reply it is about. Input goes in through AppState, and the outcome is read from
// status_message, result_address and the recorded requests. State and server last for a whole
// test, so tests that query repeatedly count from the requests already there or look at the last
// one.
constexpr std::size_t GPS = 0;
constexpr std::size_t GCJ = 1;

class RunQuery : public test::NoProxyTest {
  protected:
    RunQuery() {
        state.saved_api_key = "test-key";
        server.on(REGEO_PATH, test::regeo_reply("北京市东城区东华门街道天安门"));
        // The reply differs from the 116.4,39.9 the tests type, so a request shows whether it
        // carries the typed or the converted pair.
        server.on(CONVERT_PATH, test::convert_reply("116.406,39.901"));
    }

    // Sets only the inputs; the key, the last message and the last address stay as the test left
    // them.
    void run(const char* longitude, const char* latitude, std::size_t row) {
        state.longitude_input = longitude;
        state.latitude_input = latitude;
        state.coord_system_index = row;
        run_query(state, service);
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& request : server.requests()) out.push_back(request.path);
        return out;
    }

    test::HttpsServer server;
    // Members are built in the order of declaration, so the server must stay above the service
    // made from it.
    Service service = server.service();
    AppState state;
};

struct CheckCase {
    const char* longitude;
    const char* latitude;
    const char* key;
    const char* message;
};

// Emptiness of both first, then the longitude, the latitude, and the key last.
constexpr std::array<CheckCase, 9> CHECK_CASES{{
    {"", "", "test-key", "请输入经度和纬度"},
    {"abc", "", "test-key", "请输入经度和纬度"},
    {"116.4", " \u3000\t", "test-key", "请输入经度和纬度"},
    {"abc", "abc", "test-key", "经度格式错误"},
    {"abc", "39.9", "", "经度格式错误"},
    {"116. 4", "39.9", "test-key", "经度格式错误"},
    {"116.4", "39,9", "test-key", "纬度格式错误"},
    {"116.4", "39.9", "", "请先在配置页面设置高德地图 API Key"},
    {"\u3000116.4\u3000", " 39.9 ", "", "请先在配置页面设置高德地图 API Key"},
}};

TEST_F(RunQuery, FirstFailingCheckSetsItsMessageAndNothingIsRequested) {
    for (const CheckCase& c : CHECK_CASES) {
        SCOPED_TRACE(std::string("longitude \"") + c.longitude + "\", latitude \"" + c.latitude +
                     "\", key \"" + c.key + "\"");
        state.saved_api_key = c.key;
        // Leftovers of earlier use: a failing check has to replace the message and clear the
        // address. The second row starts from what the first one left.
        state.status_message = "已复制到剪贴板";
        state.result_address = "an earlier address";
        // One row needs a conversion and one does not, which shows that the checks do not depend
        // on the chosen system.
        for (std::size_t row : {GPS, GCJ}) {
            run(c.longitude, c.latitude, row);
            EXPECT_EQ(state.status_message, c.message);
            EXPECT_THAT(state.result_address, IsEmpty());
            EXPECT_EQ(state.longitude_input, c.longitude);
            EXPECT_EQ(state.latitude_input, c.latitude);
        }
    }
    // Covers all 18 runs at once, nine cases on two rows.
    EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(RunQuery, OwnSystemAsksForTheAddressOfThePairAsTyped) {
    run(" 116.4\u3000", "\u300039.9 ", GCJ);
    EXPECT_EQ(state.status_message, "查询坐标: 116.400000,39.900000");
    EXPECT_EQ(state.result_address, "北京市东城区东华门街道天安门");
    ASSERT_THAT(paths(), ElementsAre(REGEO_PATH));
    EXPECT_THAT(query_value(server.requests()[0], "location"), Optional(std::string("116.400000,39.900000")));
    EXPECT_THAT(query_value(server.requests()[0], "key"), Optional(std::string("test-key")));
    // The blanks around the number are ignored when it is parsed, yet the field keeps them.
    EXPECT_EQ(state.longitude_input, " 116.4\u3000");
}

struct ConvertedRow {
    std::size_t row;
    const char* coordsys;
};

// Row 1 is absent because it is queried without a conversion.
constexpr std::array<ConvertedRow, 3> CONVERTED_ROWS{{{0, "gps"}, {2, "baidu"}, {3, "mapbar"}}};

TEST_F(RunQuery, OtherSystemsConvertFirstAndAskForTheAddressOfTheConvertedPair) {
    for (const ConvertedRow& c : CONVERTED_ROWS) {
        SCOPED_TRACE(c.coordsys);
        // Requests pile up over the loop, so this is 0, 2 and 4 in the three rounds.
        const std::size_t before = server.requests().size();
        run("116.4", "39.9", c.row);
        EXPECT_EQ(state.status_message, "坐标转换成功: 116.400000,39.900000 \u2192 116.406000,39.901000");
        EXPECT_EQ(state.result_address, "北京市东城区东华门街道天安门");

        // Kept in a local so the two references below stay valid.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        const auto& convert = requests[before];
        const auto& regeo = requests[before + 1];
        EXPECT_EQ(convert.path, CONVERT_PATH);
        EXPECT_THAT(query_value(convert, "locations"), Optional(std::string("116.400000,39.900000")));
        EXPECT_THAT(query_value(convert, "coordsys"), Optional(std::string(c.coordsys)));
        EXPECT_THAT(query_value(convert, "key"), Optional(std::string("test-key")));
        EXPECT_EQ(regeo.path, REGEO_PATH);
        EXPECT_THAT(query_value(regeo, "location"), Optional(std::string("116.406000,39.901000")));
        EXPECT_THAT(query_value(regeo, "key"), Optional(std::string("test-key")));
    }
}

TEST_F(RunQuery, FailedConversionEndsTheQueryWithTheClientsErrorText) {
    server.on(CONVERT_PATH, test::refusal_reply("INVALID_USER_KEY"));
    // Gets the expected error from the same client call under the same refusal, so the test does
    // not fix its wording. This sends a request of its own, so the count below must be taken after
    // it.
    const auto expected = convert_coordinates(service, 116.4, 39.9, "gps", "test-key");
    ASSERT_FALSE(expected.has_value());
    const std::size_t before = server.requests().size();

    run("116.4", "39.9", GPS);
    EXPECT_EQ(state.status_message, "坐标转换失败: " + expected.error());
    EXPECT_THAT(state.result_address, IsEmpty());
    const auto requests = server.requests();
    // Exactly one more request: after a failed conversion no address is asked for.
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().path, CONVERT_PATH);
}

TEST_F(RunQuery, FailedAddressRequestReplacesTheConversionMessage) {
    server.on(REGEO_PATH, test::refusal_reply("DAILY_QUERY_OVER_LIMIT"));
    // Uses the converted pair, since that is what the run below asks the address for.
    const auto expected = reverse_geocode(service, 116.406, 39.901, "test-key");
    ASSERT_FALSE(expected.has_value());

    run("116.4", "39.9", GPS);
    EXPECT_EQ(state.status_message, "地址查询失败: " + expected.error());
    EXPECT_THAT(state.result_address, IsEmpty());
}

TEST_F(RunQuery, AddressIsStoredUntrimmedAndAnEmptyOneLeavesTheMessage) {
    // The second round starts with the first address still in the state, so the empty reply must
    // also replace it.
    for (const char* address : {"  北京市 东城区\u3000", ""}) {
        server.on(REGEO_PATH, test::regeo_reply(address));
        run("116.4", "39.9", GCJ);
        EXPECT_EQ(state.result_address, address);
        EXPECT_EQ(state.status_message, "查询坐标: 116.400000,39.900000");
    }
}

struct PairCase {
    const char* longitude;
    const char* latitude;
    const char* pair;
};

// The pair text is six decimals of each value; no range check stops a request.
constexpr std::array<PairCase, 4> PAIR_CASES{{
    {"-0", "0.0390625", "-0.000000,0.039062"},
    {"1e400", "nan", "inf,NaN"},
    {"-1E400", "+.5", "-inf,0.500000"},
    {"500", "100", "500.000000,100.000000"},
}};

// 0.0390625 lies exactly halfway between 0.039062 and 0.039063 and is exact in binary, so the
// expected text shows rounding to the even digit. 1e400 is too large for a double and becomes inf
// instead of a format error.
TEST_F(RunQuery, PairIsWrittenWithSixDecimalsInTheMessageAndTheRequest) {
    for (const PairCase& c : PAIR_CASES) {
        SCOPED_TRACE(c.pair);
        run(c.longitude, c.latitude, GCJ);
        EXPECT_EQ(state.status_message, std::string("查询坐标: ") + c.pair);
        ASSERT_FALSE(server.requests().empty());
        // The server keeps the requests of earlier cases, so only the last one belongs to this
        // case.
        EXPECT_THAT(query_value(server.requests().back(), "location"), Optional(std::string(c.pair)));
    }
}

// Only an empty key stops a query. Blanks are neither trimmed nor refused here, unlike those
// around a coordinate.
TEST_F(RunQuery, KeyOfSpacesCountsAsSetAndIsSentUnchanged) {
    state.saved_api_key = "  ";
    run("116.4", "39.9", GCJ);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(query_value(server.requests()[0], "key"), Optional(std::string("  ")));
}

}  // namespace
}  // namespace geoquill

// convert_coordinates against a local server: the reply's pair or the error text, and the
// request the server receives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "api/convert.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace geoquill {
namespace {

using test::CONVERT_PATH;

using test::HttpsServer;
using test::json_reply;

// Expected for JSON of the wrong shape as well as for text that is not JSON; the cases do not tell
// the two apart.
constexpr const char* DECODE_FAILED = "解析响应失败: error decoding response body";
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// Same value, with NaN equal to NaN and the sign of zero told apart.
bool same_number(double a, double b) {
    // NaN is settled first because it compares unequal even to itself. The sign needs its own test
    // below, since 0.0 == -0.0 holds.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b && std::signbit(a) == std::signbit(b);
}

// Status and info are those of a success, so the outcome hangs on the locations text alone. That
// text is inserted unescaped: a quote or backslash in it would change the JSON around it.
std::string body_with_locations(const std::string& locations) {
    return R"({"status":"1","info":"ok","locations":")" + locations + R"("})";
}

// The flag `succeeds` selects which fields the test reads: the two numbers on success, the error
// text otherwise. The helpers below fill the fields by position, so their order matters.
struct ReplyCase {
    const char* name;
    std::string body;
    bool succeeds;
    double longitude = 0;  // on success
    double latitude = 0;
    std::string error;  // on failure
};

// GoogleTest prints a parameter through this operator; without it, a failure would show the
// struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.name;
}

ReplyCase pair_case(const char* name, std::string body, double longitude, double latitude) {
    return {name, std::move(body), true, longitude, latitude, {}};
}

ReplyCase error_case(const char* name, std::string body, std::string error) {
    return {name, std::move(body), false, 0, 0, std::move(error)};
}

// The expected errors follow the order of the checks. "120.5,30.25," splits into three parts, the
// last one empty, and fails on the count; "120.5," splits into two, passes the count and fails on
// its empty latitude. "120.5,30.25;121.5,31.25" also gives three parts, because the semicolon does
// not separate. 1e400 lies beyond the largest double, about 1.8e308, and is expected as infinity,
// not as an error. In latitude_bad the second character is the letter O.
const ReplyCase REPLY_CASES[] = {
    pair_case("pair", body_with_locations("120.5,30.25"), 120.5, 30.25),
    pair_case("exponents", body_with_locations("1.205e2,3.025E1"), 120.5, 30.25),
    pair_case("bare_fraction_and_bare_point", body_with_locations(".5,5."), 0.5, 5.0),
    pair_case("signs", body_with_locations("-120.5,+30.25"), -120.5, 30.25),
    pair_case("infinity_and_nan", body_with_locations("inf,NaN"), INF, NOT_A_NUMBER),
    pair_case("overflow_is_infinite", body_with_locations("1e400,-1e400"), INF, -INF),
    pair_case("array_form", R"(["1","ok","120.5,30.25"])", 120.5, 30.25),
    pair_case("unknown_members",
              R"({"status":"1","info":"ok","infocode":"10000","x":{"locations":5},"locations":"1,2"})", 1.0,
              2.0),

    // Status test first: a refusal is its info text, whatever locations holds.
    error_case("refusal_with_valid_pair",
               R"({"status":"0","info":"INVALID_USER_KEY","locations":"120.5,30.25"})", "INVALID_USER_KEY"),
    error_case("refusal_empty_info", R"({"status":"0","info":"","locations":"120.5,30.25"})", ""),
    error_case("refusal_bad_pair_not_examined", R"({"status":"3","info":"E","locations":"x"})", "E"),
    error_case("info_missing", R"({"status":"1","locations":"120.5,30.25"})", DECODE_FAILED),
    error_case("status_number", R"({"status":1,"info":"ok","locations":"120.5,30.25"})", DECODE_FAILED),

    // The locations member.
    error_case("locations_absent", R"({"status":"1","info":"ok"})", "响应中没有坐标数据"),
    error_case("locations_null", R"({"status":"1","info":"ok","locations":null})", "响应中没有坐标数据"),
    error_case("array_form_null", R"(["1","ok",null])", "响应中没有坐标数据"),
    error_case("locations_number", R"({"status":"1","info":"ok","locations":120.5})", DECODE_FAILED),
    error_case("locations_array", R"({"status":"1","info":"ok","locations":["120.5","30.25"]})",
               DECODE_FAILED),
    error_case("locations_object", R"({"status":"1","info":"ok","locations":{}})", DECODE_FAILED),
    error_case("locations_twice_first_null",
               R"({"status":"1","info":"ok","locations":null,"locations":"1,2"})", DECODE_FAILED),

    // Splitting at every comma; empty parts count.
    error_case("empty_text", body_with_locations(""), "坐标格式异常: "),
    error_case("one_part", body_with_locations("120.5"), "坐标格式异常: 120.5"),
    error_case("three_parts", body_with_locations("120.5,30.25,"), "坐标格式异常: 120.5,30.25,"),
    error_case("two_points", body_with_locations("120.5,30.25;121.5,31.25"),
               "坐标格式异常: 120.5,30.25;121.5,31.25"),
    error_case("just_commas", body_with_locations(",,"), "坐标格式异常: ,,"),
    error_case("no_comma_semicolon", body_with_locations("120.5;30.25"), "坐标格式异常: 120.5;30.25"),

    // Each part read untrimmed; the longitude first.
    error_case("trailing_comma", body_with_locations("120.5,"), "转换后纬度解析失败: "),
    error_case("leading_comma", body_with_locations(",30.25"), "转换后经度解析失败: "),
    error_case("space_after_comma", body_with_locations("120.5, 30.25"), "转换后纬度解析失败:  30.25"),
    error_case("space_before_longitude", body_with_locations(" 120.5,30.25"), "转换后经度解析失败:  120.5"),
    error_case("longitude_bad_latitude_not_read", body_with_locations("abc,xyz"), "转换后经度解析失败: abc"),
    error_case("latitude_bad", body_with_locations("120.5,3O.25"), "转换后纬度解析失败: 3O.25"),
    error_case("hex_is_no_number", body_with_locations("0x1p3,1"), "转换后经度解析失败: 0x1p3"),

    // The array form has exactly three elements; other values fail.
    error_case("array_two", R"(["1","ok"])", DECODE_FAILED),
    error_case("array_four", R"(["1","ok","1,2",null])", DECODE_FAILED),
    error_case("top_level_string", R"("1,2")", DECODE_FAILED),
    error_case("top_level_number", "1", DECODE_FAILED),
    error_case("top_level_true", "true", DECODE_FAILED),
    error_case("top_level_null", "null", DECODE_FAILED),
    error_case("byte_order_mark", "\xEF\xBB\xBF" + body_with_locations("1,2"), DECODE_FAILED),
    error_case("trailing_text", body_with_locations("1,2") + ",", DECODE_FAILED),
};

// The base keeps proxy settings out of the way, so that requests reach the local server directly.
class ApiConvertReply : public test::NoProxyTestWithParam<ReplyCase> {};

TEST_P(ApiConvertReply, GivesPairOrErrorText) {
    const ReplyCase& c = GetParam();
    // A new server for each case, so the request count below starts at zero.
    HttpsServer server;
    server.on(CONVERT_PATH, json_reply(c.body));

    // The arguments are the same for every case; only the canned reply varies.
    const auto result = convert_coordinates(server.service(), 1.0, 2.0, "gps", "k");

    // One request even for a bad reply: it is not retried, and the error comes from reading the
    // reply, not from a failed connection.
    ASSERT_EQ(server.requests().size(), 1u);
    if (c.succeeds) {
        // Must be an ASSERT: the lines below dereference the result, which is allowed only when it
        // holds a value.
        ASSERT_TRUE(result.has_value()) << result.error();
        // EXPECT_EQ would reject the NaN case even when the result is right.
        EXPECT_TRUE(same_number(result->first, c.longitude)) << result->first;
        EXPECT_TRUE(same_number(result->second, c.latitude)) << result->second;
    } else {
        ASSERT_FALSE(result.has_value()) << result->first << "," << result->second;
        // The whole text is compared, so the untrimmed space in "转换后纬度解析失败:  30.25" counts.
        EXPECT_EQ(result.error(), c.error);
    }
}

// The case name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ApiConvert, ApiConvertReply, ::testing::ValuesIn(REPLY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The inputs of one call and the query expected from it, still percent-encoded and without the
// leading question mark.
struct RequestCase {
    const char* name;
    double longitude;
    double latitude;
    std::string api_value;
    std::string key;
    std::string query;
};

std::ostream& operator<<(std::ostream& out, const RequestCase& c) {
    return out << c.name;
}

// Numbers carry six decimals. 0.0390625 is exact in binary and lies halfway between 0.039062 and
// 0.039063; the even last digit wins. Negative zero keeps its sign, and NaN and -inf are expected
// in exactly this spelling. Empty values still send their parameter names. In delimiters_escaped,
// a raw "gps&key=x" would add a second key parameter, so & becomes %26 and = becomes %3D; a space
// becomes %20, not a plus sign.
const RequestCase REQUEST_CASES[] = {
    {"gps", 120.5, 30.25, "gps", "0123456789abcdef",
     "locations=120.500000,30.250000&coordsys=gps&key=0123456789abcdef"},
    {"baidu", 116.397128, 39.9, "baidu", "k", "locations=116.397128,39.900000&coordsys=baidu&key=k"},
    {"negative_zero_and_nan", -0.0, NOT_A_NUMBER, "mapbar", "k",
     "locations=-0.000000,NaN&coordsys=mapbar&key=k"},
    {"tie_to_even", 0.0390625, -INF, "gps", "k", "locations=0.039062,-inf&coordsys=gps&key=k"},
    {"empty_values", 1.0, 2.0, "", "", "locations=1.000000,2.000000&coordsys=&key="},
    {"delimiters_escaped", 1.0, 2.0, "gps&key=x", "a b#c?d&e=f",
     "locations=1.000000,2.000000&coordsys=gps%26key%3Dx&key=a%20b%23c%3Fd%26e%3Df"},
};

// A fixture of its own, because the parameter type is part of the base class.
class ApiConvertRequest : public test::NoProxyTestWithParam<RequestCase> {};

TEST_P(ApiConvertRequest, SendsExactPathAndQuery) {
    const RequestCase& c = GetParam();
    HttpsServer server;
    // A valid pair for every case, so that the call can fail only over the request.
    server.on(CONVERT_PATH, json_reply(body_with_locations("1,2")));

    ASSERT_TRUE(
        convert_coordinates(server.service(), c.longitude, c.latitude, c.api_value, c.key).has_value());

    const auto requests = server.requests();
    // Checked with ASSERT before requests[0] is read, as indexing an empty list is undefined.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, CONVERT_PATH);
    // Compared as one string, so the order of the parameters and the escaping are both fixed.
    EXPECT_EQ(requests[0].query, c.query);
}

INSTANTIATE_TEST_SUITE_P(ApiConvert, ApiConvertRequest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace geoquill

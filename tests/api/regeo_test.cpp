// reverse_geocode against a local server: how each reply turns into an address or an error text,
// and the request the server receives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "api/regeo.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace geoquill {
namespace {

using test::REGEO_PATH;

using test::HttpsServer;
using test::json_reply;

// Feeds reverse_geocode one canned reply or one set of arguments at a time and compares the
// outcome exactly. The reply table fixes the order of the client's checks: decode the body, test
// the status, look for regeocode, then look for the address; the first check that fails decides
// the error text. The request table keeps the reply constant and varies coordinates and key,
// comparing the raw query string that the server recorded. Both tests start a server of their own
// for each row, so the recorded requests belong to that row alone.
constexpr const char* DECODE_FAILED = "解析响应失败: error decoding response body";
// Expected when status is "1" but regeocode is absent or null. A regeocode that is present but
// holds no address gives NO_ADDRESS instead.
constexpr const char* NO_REGEOCODE = "响应中没有地址数据";
constexpr const char* NO_ADDRESS = "响应中没有格式化地址";

struct ReplyCase {
    const char* name;
    // Does not decide the outcome by itself: a 500 with a valid body still gives the address,
    // while a 500 with an HTML page fails because the body does not decode.
    int http_status;
    std::string body;
    // Needed beside text because an empty string can be either outcome: empty_address_succeeds
    // expects an empty address, refusal_empty_info an empty error.
    bool succeeds;
    std::string text;  // the address, or the error text
};

std::ostream& operator<<(std::ostream& out, const ReplyCase& c) {
    return out << c.name;
}

// Objects may also come as arrays, read by position. In ["1","OK",["x"]] the elements are status,
// info and regeocode, and the inner array's single element is the formatted address, so the result
// is "x". Unknown members are skipped at any depth, but a repeated known member fails to decode
// even if its first value was null. A null address decodes and gives NO_ADDRESS, whereas a number
// or an array in its place is a decoding failure.
const ReplyCase REPLY_CASES[] = {
    {"address", 200,
     R"({"status":"1","info":"OK","regeocode":{"formatted_address":"北京市东城区东华门街道"}})", true,
     "北京市东城区东华门街道"},
    {"address_spaces_kept", 200,
     R"({"status":"1","info":"OK","regeocode":{"formatted_address":"  天安门 "}})", true, "  天安门 "},
    {"empty_address_succeeds", 200, R"({"status":"1","info":"OK","regeocode":{"formatted_address":""}})",
     true, ""},
    {"members_in_any_order", 200, R"({"regeocode":{"formatted_address":"x"},"info":"OK","status":"1"})", true,
     "x"},
    {"escaped_member_name", 200, R"({"st\u0061tus":"1","info":"OK","regeocode":{"formatted_address":"x"}})",
     true, "x"},
    {"unknown_members_any_depth", 200,
     R"({"status":"1","info":"OK","infocode":"10000","regeocode":{"addressComponent":{"city":[],"n":[1,[2.5,{"b":null,"c":[true,false]}]]},"formatted_address":"x","pois":[]},"extra":{"status":0}})",
     true, "x"},
    {"white_space_around", 200,
     " \t\r\n{\"status\":\"1\",\"info\":\"OK\",\"regeocode\":{\"formatted_address\":\"x\"}}\n\t ", true, "x"},
    {"error_status_valid_reply", 500, R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})",
     true, "x"},

    // The status test: exactly "1", else the info text alone.
    {"refusal_gives_info", 200, R"({"status":"0","info":"INVALID_USER_KEY","infocode":"10001"})", false,
     "INVALID_USER_KEY"},
    {"refusal_empty_info", 200, R"({"status":"0","info":""})", false, ""},
    {"status_leading_space", 200, R"({"status":" 1","info":"A","regeocode":{"formatted_address":"x"}})",
     false, "A"},
    {"status_leading_zero", 200, R"({"status":"01","info":"B","regeocode":{"formatted_address":"x"}})", false,
     "B"},
    {"status_trailing_space", 200, R"({"status":"1 ","info":"C"})", false, "C"},
    {"refusal_before_regeocode_test", 200, R"({"status":"2","info":"D"})", false, "D"},
    // Decoding comes before the status test: a refusal whose regeocode has a wrong type fails to decode.
    {"refusal_with_bad_regeocode", 200, R"({"status":"2","info":"D","regeocode":"x"})", false, DECODE_FAILED},
    {"status_number", 200, R"({"status":1,"info":"OK","regeocode":{"formatted_address":"x"}})", false,
     DECODE_FAILED},
    {"status_missing", 200, R"({"info":"OK","regeocode":{"formatted_address":"x"}})", false, DECODE_FAILED},
    {"status_null", 200, R"({"status":null,"info":"OK"})", false, DECODE_FAILED},
    {"status_other_case", 200, R"({"Status":"1","info":"OK"})", false, DECODE_FAILED},
    {"info_missing", 200, R"({"status":"1","regeocode":{"formatted_address":"x"}})", false, DECODE_FAILED},
    {"status_twice", 200, R"({"status":"1","info":"OK","status":"1","regeocode":{"formatted_address":"x"}})",
     false, DECODE_FAILED},

    // The regeocode member.
    {"regeocode_absent", 200, R"({"status":"1","info":"OK"})", false, NO_REGEOCODE},
    {"regeocode_null", 200, R"({"status":"1","info":"OK","regeocode":null})", false, NO_REGEOCODE},
    {"regeocode_empty_object", 200, R"({"status":"1","info":"OK","regeocode":{}})", false, NO_ADDRESS},
    {"address_null", 200, R"({"status":"1","info":"OK","regeocode":{"formatted_address":null}})", false,
     NO_ADDRESS},
    {"regeocode_one_string", 200, R"({"status":"1","info":"OK","regeocode":["x"]})", true, "x"},
    {"regeocode_one_null", 200, R"({"status":"1","info":"OK","regeocode":[null]})", false, NO_ADDRESS},
    {"regeocode_empty_array", 200, R"({"status":"1","info":"OK","regeocode":[]})", false, DECODE_FAILED},
    {"regeocode_two_elements", 200, R"({"status":"1","info":"OK","regeocode":["x","y"]})", false,
     DECODE_FAILED},
    {"regeocode_string", 200, R"({"status":"1","info":"OK","regeocode":"x"})", false, DECODE_FAILED},
    {"regeocode_number", 200, R"({"status":"1","info":"OK","regeocode":1})", false, DECODE_FAILED},
    {"regeocode_true", 200, R"({"status":"1","info":"OK","regeocode":true})", false, DECODE_FAILED},
    {"regeocode_twice_first_null", 200,
     R"({"status":"1","info":"OK","regeocode":null,"regeocode":{"formatted_address":"x"}})", false,
     DECODE_FAILED},
    {"address_empty_array", 200, R"({"status":"1","info":"OK","regeocode":{"formatted_address":[]}})", false,
     DECODE_FAILED},
    {"address_number", 200, R"({"status":"1","info":"OK","regeocode":{"formatted_address":5}})", false,
     DECODE_FAILED},
    {"address_twice", 200,
     R"({"status":"1","info":"OK","regeocode":{"formatted_address":"a","formatted_address":"b"}})", false,
     DECODE_FAILED},

    // The array form: exactly three elements.
    {"array_three_null", 200, R"(["1","OK",null])", false, NO_REGEOCODE},
    {"array_three_object", 200, R"(["1","OK",{"formatted_address":"x"}])", true, "x"},
    {"array_nested_array", 200, R"(["1","OK",["x"]])", true, "x"},
    {"array_refusal", 200, R"(["0","E",null])", false, "E"},
    {"array_two", 200, R"(["1","OK"])", false, DECODE_FAILED},
    {"array_four", 200, R"(["1","OK",null,null])", false, DECODE_FAILED},

    // Bodies that are no single JSON record.
    {"byte_order_mark", 200,
     "\xEF\xBB\xBF{\"status\":\"1\",\"info\":\"OK\",\"regeocode\":{\"formatted_address\":\"x\"}}", false,
     DECODE_FAILED},
    {"trailing_text", 200, R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}}x)", false,
     DECODE_FAILED},
    {"second_value", 200, R"({"status":"1","info":"OK"} {})", false, DECODE_FAILED},
    {"html_error_page", 500,
     "<html><head><title>500 Internal Server Error</title></head><body>oops</body></html>", false,
     DECODE_FAILED},
    {"empty_body", 200, "", false, DECODE_FAILED},
    {"top_level_string", 200, R"("1")", false, DECODE_FAILED},
    {"top_level_null", 200, "null", false, DECODE_FAILED},
};

class ApiRegeoReply : public test::NoProxyTestWithParam<ReplyCase> {};

// The coordinates and key are the same for every row, so differences in the result come from the
// reply alone.
TEST_P(ApiRegeoReply, GivesAddressOrErrorText) {
    const ReplyCase& c = GetParam();
    HttpsServer server;
    server.on(REGEO_PATH, json_reply(c.body, c.http_status));

    const auto result = reverse_geocode(server.service(), 116.4, 39.9, "k");

    // Checked before the result, so that an error text is known to follow from the reply and not
    // from a request that never arrived. It also shows that the client does not repeat the request
    // after a 500 or an undecodable body.
    ASSERT_EQ(server.requests().size(), 1u);
    if (c.succeeds) {
        // The streamed message is evaluated only when the assertion fails, so error() is read only
        // if there is no value. The other branch reads *result under the opposite condition.
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.text);
    } else {
        ASSERT_FALSE(result.has_value()) << *result;
        EXPECT_EQ(result.error(), c.text);
    }
}

// The row's name becomes part of the test's name, so names must be unique within the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ApiRegeo, ApiRegeoReply, ::testing::ValuesIn(REPLY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    double longitude;
    double latitude;
    // The key as the caller passes it, before any escaping.
    std::string key;
    // The query as the server receives it, still percent-encoded and without the leading question
    // mark.
    std::string query;
};

std::ostream& operator<<(std::ostream& out, const RequestCase& c) {
    return out << c.name;
}

// Coordinates are written with six decimals, longitude first. 0.0390625 is exact in binary and
// lies halfway between 0.039062 and 0.039063, so the tie goes to the even last digit and gives
// 0.039062. -1e-7 rounds to zero but keeps its sign. NaN is spelled with capitals while infinities
// are lower case, which differs from plain printf output for NaN. Escaping works on UTF-8 bytes:
// the one Chinese character in the last key becomes the three escapes %E5%AF%86.
const RequestCase REQUEST_CASES[] = {
    {"plain", 116.397128, 39.9, "0123456789abcdefABCDEF",
     "location=116.397128,39.900000&key=0123456789abcdefABCDEF&extensions=base"},
    {"negative_zero_and_nan", -0.0, std::numeric_limits<double>::quiet_NaN(), "k",
     "location=-0.000000,NaN&key=k&extensions=base"},
    {"tie_to_even_and_tiny_negative", 0.0390625, -1e-7, "k",
     "location=0.039062,-0.000000&key=k&extensions=base"},
    {"infinities", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), "k",
     "location=inf,-inf&key=k&extensions=base"},
    {"empty_key", 1.0, 2.0, "", "location=1.000000,2.000000&key=&extensions=base"},
    // A key cannot add or cut parameters: everything outside the unreserved set is escaped.
    {"key_with_delimiters", 1.0, 2.0, "a&b=c#d e?f%g+h/i,j",
     "location=1.000000,2.000000&key=a%26b%3Dc%23d%20e%3Ff%25g%2Bh%2Fi%2Cj&extensions=base"},
    {"key_unreserved_and_utf8", 1.0, 2.0, "A-z._~密",
     "location=1.000000,2.000000&key=A-z._~%E5%AF%86&extensions=base"},
};

class ApiRegeoRequest : public test::NoProxyTestWithParam<RequestCase> {};

// The address itself is not compared here; the reply only has to be valid enough for the call to
// succeed.
TEST_P(ApiRegeoRequest, SendsExactPathAndQuery) {
    const RequestCase& c = GetParam();
    HttpsServer server;
    server.on(REGEO_PATH, json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"x"}})"));

    ASSERT_TRUE(reverse_geocode(server.service(), c.longitude, c.latitude, c.key).has_value());

    const auto requests = server.requests();
    // Stops the test unless there is exactly one request, which the indexing below depends on.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, REGEO_PATH);
    // Comparing the whole string also catches an added, missing or reordered parameter, which a
    // lookup by name could overlook.
    EXPECT_EQ(requests[0].query, c.query);
}

INSTANTIATE_TEST_SUITE_P(ApiRegeo, ApiRegeoRequest, ::testing::ValuesIn(REQUEST_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace geoquill

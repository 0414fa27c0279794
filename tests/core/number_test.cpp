#include "core/number.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace geoquill {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

struct TextCase {
    double value;
    const char* text;
};

constexpr TextCase TEXT_CASES[] = {
    {39.9, "39.900000"},
    {116.397128, "116.397128"},
    {-116.397128, "-116.397128"},
    {0.5, "0.500000"},
    // Exact binary ties at the seventh decimal (odd multiples of 1/128) go to the even digit.
    {0.0390625, "0.039062"},
    {0.0078125, "0.007812"},
    {0.0234375, "0.023438"},
    {-0.0078125, "-0.007812"},
    {1.0078125, "1.007812"},
    // Decimal-looking ties are not exact in binary: the stored value decides.
    {0.0000005, "0.000000"},           // 4.99999999999999977e-07
    {0.0000015, "0.000002"},           // 1.50000000000000004e-06
    {0.0000152587890625, "0.000015"},  // 2^-16, exact but not a tie
    {-0.0, "-0.000000"},
    {-1e-7, "-0.000000"},
    {1e-7, "0.000000"},
    {0.0000009999, "0.000001"},
    {1180591620717411303424.0, "1180591620717411303424.000000"},  // 2^70, integral part in full
    {INF, "inf"},
    {-INF, "-inf"},
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
};

TEST(NumberText, WritesSixDecimalsOfTheExactValue) {
    for (const TextCase& c : TEXT_CASES) {
        EXPECT_EQ(number_text(c.value), c.text) << "value " << std::hexfloat << c.value;
    }
}

TEST(NumberText, WritesTheLargestDoubleInFull) {
    std::string text = number_text(std::numeric_limits<double>::max());
    // 309 integral digits, the point and six zeros; the leading digits of 1.7976931348623157e308.
    EXPECT_EQ(text.size(), 309u + 7u);
    EXPECT_TRUE(text.starts_with(
        "179769313486231570814527423731704356798070567525844996598917476803157260780028538760"));
    EXPECT_TRUE(text.ends_with(".000000"));
}

// The text must not follow the process's floating-point rounding mode (printf does).
TEST(NumberText, IgnoresTheRoundingMode) {
    const int saved = std::fegetround();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    std::string up_tie = number_text(0.0390625);
    std::string up_small = number_text(1e-7);
    ASSERT_EQ(std::fesetround(FE_DOWNWARD), 0);
    std::string down_negative = number_text(-1e-7);
    std::string down_value = number_text(0.0000009999);
    std::fesetround(saved);
    EXPECT_EQ(up_tie, "0.039062");
    EXPECT_EQ(up_small, "0.000000");
    EXPECT_EQ(down_negative, "-0.000000");
    EXPECT_EQ(down_value, "0.000001");
}

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

struct ParseCase {
    const char* text;
    double value;
};

const ParseCase ACCEPTED[] = {
    {"116.397128", 116.397128},
    {"39.9", 39.9},
    {"+5", 5.0},
    {"-5", -5.0},
    {"116.", 116.0},
    {".5", 0.5},
    {"-.5", -0.5},
    {"007", 7.0},
    {"0", 0.0},
    {"-0", -0.0},
    {"-0.0e5", -0.0},
    {"1e2", 100.0},
    {"1E-3", 0.001},
    {"1e+2", 100.0},
    {"1.5E+1", 15.0},
    {"INF", INF},
    {"inf", INF},
    {"+Inf", INF},
    {"-infinity", -INF},
    {"InFiNiTy", INF},
    // Overflow and underflow give an infinity or a zero with the parsed sign.
    {"1e400", INF},
    {"-1e400", -INF},
    {"1e-400", 0.0},
    {"-1e-400", -0.0},
    {"1e99999999999999999999999", INF},
    {"1e-99999999999999999999999", 0.0},
    {"1.7976931348623158e308", std::numeric_limits<double>::max()},
    {"1.7976931348623159e308", INF},
    {"0.01e311", INF},
    {"0.00001e313", 1e308},
    {"100000e-330", 0.0},
    {"0e99999", 0.0},
    {"2.4703282292062327e-324", 0.0},  // just under half the smallest subnormal
    {"-2.4703282292062327e-324", -0.0},
    {"2.4703282292062328e-324", std::numeric_limits<double>::denorm_min()},
    // Nearest double, ties to even.
    {"9007199254740993", 9007199254740992.0},
    {"9007199254740995", 9007199254740996.0},
    {"9007199254740993.0000000000000001", 9007199254740994.0},
    {"0.1", 0.1},
};

TEST(ParseNumber, GivesTheNearestDoubleWithItsSign) {
    for (const ParseCase& c : ACCEPTED) {
        std::optional<double> value = parse_number(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(bits(*value), bits(c.value)) << c.text << " gave " << *value;
    }
}

TEST(ParseNumber, ReadsNanInAnyCase) {
    for (const char* text : {"nan", "NaN", "NAN", "-nan", "+nAn"}) {
        std::optional<double> value = parse_number(text);
        ASSERT_TRUE(value.has_value()) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

TEST(ParseNumber, RefusesEverythingOutsideTheSyntax) {
    // clang-format off
    const char* const refused[] = {
        "", " ", "1 ", " 1", "\t1", "1\n", "1\xC2\xA0", "+ 1",
        "1,000.5", "116,4", "116. 4", "1 000", "1_000",
        "0x10", "0X1p3", "0b1", "1d", "1f", "5L",
        ".", "-", "+", "+.", "-.e1", "+-1", "--1", "++1",
        "1e", "1e+", "1E-", "e5", ".e5", "1.2.3", "1e5.5", "1e2e3", "1..2",
        "\xEF\xBC\x91\xEF\xBC\x92",  // full-width digits
        "\xD9\xA1",                  // Arabic-Indic digit one
        "nan(1)", "nan()", "-nan(0x1)", "infinit", "infinityy", "in f", "na", "nanq", "snan", "infe1",
        "1inf", "inf1",
    };
    // clang-format on
    for (const char* text : refused) {
        EXPECT_EQ(parse_number(text), std::nullopt) << "'" << text << "'";
    }
    // A NUL inside the text is part of it, not its end.
    EXPECT_EQ(parse_number(std::string_view("1\0", 2)), std::nullopt);
}

}  // namespace
}  // namespace geoquill

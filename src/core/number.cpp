#include "core/number.hpp"

#include "core/ascii.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace geoquill {

std::string number_text(double value) {
    if (std::isnan(value)) return "NaN";  // whatever its sign bit
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // to_chars writes the exact binary value rounded to six decimals, ties to even, and unlike
    // printf it ignores the locale and the floating-point rounding mode. The largest double has
    // 309 integral digits.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

namespace {

// Saturating so that absurdly long digit runs or exponents cannot overflow the estimate.
constexpr std::int64_t SATURATION = std::int64_t{1} << 40;

std::int64_t saturated(std::int64_t value) {
    return value > SATURATION ? SATURATION : value < -SATURATION ? -SATURATION : value;
}

// The decimal text split by the syntax check, for telling overflow from underflow.
struct DecimalParts {
    std::string_view integral;
    std::string_view fraction;
    std::int64_t exponent = 0;
};

// Checks the decimal-number syntax of `text` (no sign, no words); nullopt when it is not one.
std::optional<DecimalParts> split_decimal(std::string_view text) {
    DecimalParts parts;
    std::size_t pos = 0;
    while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
    parts.integral = text.substr(0, pos);
    if (pos < text.size() && text[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
        parts.fraction = text.substr(start, pos - start);
    }
    if (parts.integral.empty() && parts.fraction.empty()) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
        std::size_t start = pos;
        std::int64_t exponent = 0;
        while (pos < text.size() && is_ascii_digit(text[pos]))
            exponent = saturated(exponent * 10 + (text[pos++] - '0'));
        if (pos == start) return std::nullopt;
        parts.exponent = negative ? -exponent : exponent;
    }
    if (pos != text.size()) return std::nullopt;
    return parts;
}

// True when a decimal's value is at least 1, which tells an out-of-range result's overflow from
// its underflow. The value lies in [10^(m-1), 10^m) where m counts from the first significant digit.
bool at_least_one(const DecimalParts& parts) {
    std::int64_t m;
    if (std::size_t first = parts.integral.find_first_not_of('0'); first != std::string_view::npos) {
        m = static_cast<std::int64_t>(parts.integral.size() - first);
    } else if (std::size_t first = parts.fraction.find_first_not_of('0'); first != std::string_view::npos) {
        m = -static_cast<std::int64_t>(first);
    } else {
        return false;
    }
    return saturated(saturated(m) + parts.exponent) > 0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (equals_ignoring_ascii_case(body, "nan")) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }
    auto parts = split_decimal(body);
    if (!parts) return std::nullopt;

    double magnitude = 0;
    auto result =
        std::from_chars(body.data(), body.data() + body.size(), magnitude, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone when it rounds to an infinity or to zero.
        magnitude = at_least_one(*parts) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (result.ec != std::errc() || result.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace geoquill

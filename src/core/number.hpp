// Number text and number syntax shared by the requests and the query messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace geoquill {

// Six decimals of the exact value, ties to even; "-0.000000" for negative zero; "inf", "-inf", "NaN".
std::string number_text(double value);

// The whole text as a number: optional sign, then a decimal number with optional exponent, or
// inf / infinity / nan in any case. Nearest double, ties to even; overflow gives an infinity and
// underflow a zero with the parsed sign. No white space anywhere.
std::optional<double> parse_number(std::string_view text);

}  // namespace geoquill

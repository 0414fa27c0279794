// Text helpers of the desktop application.
#pragma once

#include <string_view>

namespace geoquill {

// `text` without the Unicode White_Space characters at both ends.
std::string_view trim(std::string_view text);

}  // namespace geoquill

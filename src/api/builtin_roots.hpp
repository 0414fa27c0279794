// The public root authorities compiled into the binary (Mozilla's set), as PEM text.
#pragma once

#include <string_view>

namespace geoquill {

std::string_view builtin_roots_pem();

}  // namespace geoquill

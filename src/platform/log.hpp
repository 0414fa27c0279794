// Process logger: one spdlog sink on stderr, one logger per target (a module path such as
// "geoquill::config"). The filter comes from GEOQUILL_LOG, the colour style from GEOQUILL_LOG_STYLE.
#pragma once

#include <spdlog/spdlog.h>

#include <string_view>

namespace geoquill {

// Builds the filter and the sink from the environment. Once, before anything logs.
void install_logger();

// The logger of `target`, made on first use with the process sink and the filter's level for it.
spdlog::logger& log_target(std::string_view target);

}  // namespace geoquill

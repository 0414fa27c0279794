// Placeholder logger until the environment filter lands: errors only, on stderr.
#include "platform/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <string>

namespace geoquill {

void install_logger() {}

spdlog::logger& log_target(std::string_view target) {
    std::string name(target);
    auto logger = spdlog::get(name);
    if (!logger) {
        logger = spdlog::stderr_color_mt(name);
        logger->set_level(spdlog::level::err);
    }
    return *logger;
}

}  // namespace geoquill

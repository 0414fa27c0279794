// Process logger. GEOQUILL_LOG holds comma-separated directives, each a level ("info") or a
// target and a level ("geoquill::config=debug"). A directive for a target covers the target and
// every module path below it ("geoquill" covers "geoquill::config" but not "geoquillx"); the
// longest covering target wins, a bare level covers everything, and a target no directive covers
// logs nothing. Without any valid directive only errors pass.
#include "platform/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ascii.hpp"
#include "core/utf8.hpp"

namespace geoquill {
namespace {

constexpr const char* FILTER_VARIABLE = "GEOQUILL_LOG";
constexpr const char* STYLE_VARIABLE = "GEOQUILL_LOG_STYLE";
// Time, level, target, message; the level is the coloured part.
constexpr const char* LAYOUT = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%n] %v";

struct LevelName {
    std::string_view name;
    spdlog::level::level_enum level;
};

constexpr LevelName LEVEL_NAMES[] = {
    {"off", spdlog::level::off},   {"error", spdlog::level::err},   {"warn", spdlog::level::warn},
    {"info", spdlog::level::info}, {"debug", spdlog::level::debug}, {"trace", spdlog::level::trace},
};

struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
};

// Everything the process logger holds; guarded by `mutex` because the HTTP client may log from
// its own threads.
struct LoggerState {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
    std::vector<Directive> directives{{"", spdlog::level::err}};
};

LoggerState logger_state;

// The variable's value, or nothing when it is unset or not Unicode text.
std::optional<std::string> read_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string_view trim_spaces(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    for (const auto& entry : LEVEL_NAMES) {
        if (equals_ignoring_ascii_case(text, entry.name)) return entry.level;
    }
    return std::nullopt;
}

std::optional<Directive> parse_directive(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        if (auto level = parse_level(text)) return Directive{"", *level};
        return std::nullopt;
    }
    const auto target = trim_spaces(text.substr(0, equals));
    const auto level = parse_level(trim_spaces(text.substr(equals + 1)));
    if (target.empty() || !level) return std::nullopt;
    return Directive{std::string(target), *level};
}

// Malformed directives are reported here, once per installation, and left out.
std::vector<Directive> parse_filter(std::string_view filter) {
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= filter.size()) {
        auto end = filter.find(',', start);
        if (end == std::string_view::npos) end = filter.size();
        const auto part = trim_spaces(filter.substr(start, end - start));
        if (!part.empty()) {
            if (auto directive = parse_directive(part)) {
                directives.push_back(std::move(*directive));
            } else {
                std::fprintf(stderr, "%s: ignoring malformed directive \"%.*s\"\n", FILTER_VARIABLE,
                             static_cast<int>(part.size()), part.data());
            }
        }
        start = end + 1;
    }
    return directives;
}

bool covers(std::string_view directive_target, std::string_view target) {
    if (directive_target.empty()) return true;
    if (!target.starts_with(directive_target)) return false;
    const auto rest = target.substr(directive_target.size());
    return rest.empty() || rest.starts_with("::");
}

spdlog::level::level_enum level_for(const std::vector<Directive>& directives, std::string_view target) {
    const Directive* best = nullptr;
    for (const auto& directive : directives) {
        // A later directive for the same target replaces an earlier one.
        if (covers(directive.target, target) && (!best || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    return best ? best->level : spdlog::level::off;
}

spdlog::color_mode color_mode_from(const std::optional<std::string>& style) {
    if (style == "always") return spdlog::color_mode::always;
    if (style == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

// Caller holds the state's mutex.
const std::shared_ptr<spdlog::sinks::stderr_color_sink_mt>& sink_locked() {
    if (!logger_state.sink) {
        logger_state.sink =
            std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
        logger_state.sink->set_pattern(LAYOUT);
    }
    return logger_state.sink;
}

}  // namespace

void install_logger() {
    auto directives = [] {
        const auto filter = read_variable(FILTER_VARIABLE);
        return filter ? parse_filter(*filter) : std::vector<Directive>{};
    }();
    if (directives.empty()) directives.push_back({"", spdlog::level::err});
    const auto mode = color_mode_from(read_variable(STYLE_VARIABLE));

    std::lock_guard lock(logger_state.mutex);
    sink_locked()->set_color_mode(mode);
    logger_state.directives = std::move(directives);
    // Loggers made before the installation follow the new filter too.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) {
        logger->set_level(level_for(logger_state.directives, logger->name()));
    });
}

spdlog::logger& log_target(std::string_view target) {
    std::string name(target);
    std::lock_guard lock(logger_state.mutex);
    if (auto existing = spdlog::get(name)) return *existing;
    auto logger = std::make_shared<spdlog::logger>(name, sink_locked());
    logger->set_level(level_for(logger_state.directives, name));
    spdlog::register_logger(logger);
    // The registry keeps the logger alive for the rest of the process.
    return *logger;
}

}  // namespace geoquill

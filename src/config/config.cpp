#include "config/config.hpp"

#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace geoquill {

std::filesystem::path config_path() {
    auto executable = executable_path();
    if (!executable) fatal_stop("获取exe路径失败: " + executable.error().debug_text());
    if (!executable->has_parent_path()) fatal_stop("获取exe目录失败");
    // operator/ adds a separator unless the folder already ends in one (a root folder).
    return executable->parent_path() / "config.json";
}

Config load_config() {
    return load_config_from(config_path());
}

std::expected<void, std::string> save_config(const Config& config) {
    return save_config_to(config_path(), config);
}

Config load_config_from(const std::filesystem::path& path) {
    // Every problem, from a missing file to a malformed one, reads as the default record; the
    // reader refuses text that is not UTF-8.
    std::optional<std::string> bytes = read_file(path);
    if (!bytes) return Config{};
    return deserialize_config(*bytes).value_or(Config{});
}

std::expected<void, std::string> save_config_to(const std::filesystem::path& path, const Config& config) {
    std::string writer_error;
    std::optional<std::string> text = serialize_config_checked(config, writer_error);
    if (!text) return std::unexpected(std::string(SERIALIZE_FAILURE_PREFIX) + writer_error);

    if (auto written = replace_file(path, *text); !written) {
        return std::unexpected(std::string(WRITE_FAILURE_PREFIX) + written.error());
    }
    log_target("geoquill::config").info("API Key 已保存到: {}", debug_quoted_path(path));
    return {};
}

}  // namespace geoquill

// Settings store: the user's Web-service key in "config.json" beside the executable.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_format.hpp"

namespace geoquill {

// The fixed starts of save_config's error texts, which the window shows; each is followed by the
// writer's or the operating system's description.
inline constexpr std::string_view SERIALIZE_FAILURE_PREFIX = "序列化失败: ";
inline constexpr std::string_view WRITE_FAILURE_PREFIX = "写入文件失败: ";

// Full path of "config.json" beside the running executable; asks the system anew on every call.
// Makes a fatal stop when the executable's path or folder cannot be had.
std::filesystem::path config_path();

// The key saved beside the executable; the default Config on any problem, silently.
Config load_config();
// Writes the written form of `config`; an error text on failure.
std::expected<void, std::string> save_config(const Config& config);

// The halves the two operations are built from, for a given path.
Config load_config_from(const std::filesystem::path& path);
std::expected<void, std::string> save_config_to(const std::filesystem::path& path, const Config& config);

}  // namespace geoquill

// The settings record and its text form, without any file access (the fuzz build uses it alone).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace geoquill {

struct Config {
    std::string api_key;
};

// Reads the text of "config.json" by the strict rules; nullopt when it is unusable.
std::optional<Config> deserialize_config(std::string_view text);
// The exact written form: 19 bytes plus the escaped key, no final newline. A key that is not
// valid UTF-8 (typed text never is) has its bad bytes written as U+FFFD.
std::string serialize_config(const Config& config);
// The written form, or nullopt when the JSON writer refuses the key (bytes that are not UTF-8);
// `error` then holds the writer's description.
std::optional<std::string> serialize_config_checked(const Config& config, std::string& error);

}  // namespace geoquill

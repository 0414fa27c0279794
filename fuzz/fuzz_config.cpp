// Feeds arbitrary bytes to the settings file's reader. Whatever it accepts must survive the
// written form unchanged: serialise, read back, same key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<geoquill::Config> config = geoquill::deserialize_config(text);
    if (!config) return 0;

    std::string written = geoquill::serialize_config(*config);
    std::string error;
    std::optional<std::string> checked = geoquill::serialize_config_checked(*config, error);
    // A key the reader accepted is valid UTF-8, so the strict writer must take it too.
    if (!checked || *checked != written) std::abort();
    if (!written.starts_with("{\n  \"api_key\": \"") || !written.ends_with("\"\n}")) std::abort();

    std::optional<geoquill::Config> back = geoquill::deserialize_config(written);
    if (!back || back->api_key != config->api_key) std::abort();
    return 0;
}

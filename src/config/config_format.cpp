/*
 * Converts the settings record to JSON text and back. Reading goes through the strict record
 * reader with a one-field schema, while both writers share one dump helper and differ only in how
 * they treat bytes that are not UTF-8.
 */
#include "config/config_format.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/json_record.hpp"

namespace geoquill {

namespace {

// The name must match the one dump writes, or saved settings would no longer load.
constexpr FieldSchema CONFIG_FIELDS[] = {{"api_key", FieldKind::Text}};
constexpr RecordSchema CONFIG_SCHEMA{CONFIG_FIELDS};

std::string dump(const Config& config, nlohmann::json::error_handler_t on_bad_utf8) {
    nlohmann::json document = nlohmann::json::object();
    document["api_key"] = config.api_key;
    // Two-space pretty form, non-ASCII and U+007F unescaped, other controls as \u00xx.
    return document.dump(2, ' ', false, on_bad_utf8);
}

}  // namespace

std::optional<Config> deserialize_config(std::string_view text) {
    std::optional<RecordValue> record = read_record(text, CONFIG_SCHEMA);
    if (!record) return std::nullopt;
    // Field 0 is a Text field, so it is set whenever read_record succeeds.
    return Config{std::move(*record->fields[0].text)};
}

std::string serialize_config(const Config& config) {
    return dump(config, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> serialize_config_checked(const Config& config, std::string& error) {
    try {
        return dump(config, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& failure) {
        error = failure.what();
        return std::nullopt;
    }
}

}  // namespace geoquill

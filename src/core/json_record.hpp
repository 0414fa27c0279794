// Strict reader for small JSON records: the settings file and the map service's replies.
//
// Describe the record once as a constant schema, read the bytes, then move the field values into
// your struct. Fields come back by index, in the order the schema declares them:
//
//     constexpr FieldSchema CODE_FIELDS[] = {{"formatted_address", FieldKind::OptionalText}};
//     constexpr RecordSchema CODE{CODE_FIELDS};
//     constexpr FieldSchema REPLY_FIELDS[] = {
//         {"status", FieldKind::Text},
//         {"info", FieldKind::Text},
//         {"regeocode", FieldKind::OptionalRecord, &CODE},
//     };
//     constexpr RecordSchema REPLY{REPLY_FIELDS};
//
//     std::optional<RecordValue> record = read_record(body, REPLY);
//     if (!record) return std::nullopt;                       // unusable, no reason given
//     std::string status = std::move(*record->fields[0].text);  // Text: always set on success
//     std::optional<RecordValue>& code = record->fields[2].record;  // none when absent or null
//     std::optional<std::string>& address = code->fields[0].text;   // (after checking code)
//
// What is accepted:
//   - exactly one JSON value (RFC 8259, no comments, no trailing commas), with only space, tab,
//     line feed and carriage return around it; a byte-order mark, a NUL byte or invalid UTF-8
//     anywhere make the text unusable;
//   - the record as an object: members in any order, names compared byte for byte after their
//     escapes are decoded; members of other names skipped whatever they hold (any depth, names
//     may repeat, numbers of any magnitude, escaped lone surrogates); a field named twice is
//     unusable, even when the first value was null;
//   - or the record as an array of exactly as many elements as it has fields, in declared order;
//   - Text: a JSON string, required (missing or null is unusable);
//     OptionalText: a string, null or absent (the last two give none);
//     OptionalRecord: null or absent (none), or the nested record as an object or array by the
//     same rules. Any other JSON type where one of these is expected is unusable.
//   - An escaped lone surrogate in a field's text or in a member name of a record (the top one or
//     a nested one) is unusable; only values that no field reads may hold one.
// The header avoids <expected> so that the clang fuzz build can use it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace geoquill {

enum class FieldKind { Text, OptionalText, OptionalRecord };

struct RecordSchema;

struct FieldSchema {
    std::string_view name;
    FieldKind kind;
    // The nested record's schema; only for OptionalRecord.
    const RecordSchema* record = nullptr;
};

struct RecordSchema {
    std::span<const FieldSchema> fields;
};

struct FieldValue;

// One value per schema field, same order.
struct RecordValue {
    std::vector<FieldValue> fields;
};

struct FieldValue {
    // Text and OptionalText fields.
    std::optional<std::string> text;
    // OptionalRecord fields.
    std::optional<RecordValue> record;
};

// The record in `json` read by `schema`; nullopt when the text is unusable. Never throws.
std::optional<RecordValue> read_record(std::string_view json, const RecordSchema& schema);

}  // namespace geoquill

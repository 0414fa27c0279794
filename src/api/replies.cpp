// The reply records on the strict record reader. Kept free of <expected> and of curl: the clang
// fuzz build compiles this file alone with the reader.
#include "api/replies.hpp"

#include <utility>

#include "core/json_record.hpp"

namespace geoquill {
namespace {

constexpr FieldSchema REGEO_CODE_FIELDS[] = {{"formatted_address", FieldKind::OptionalText}};
constexpr RecordSchema REGEO_CODE{REGEO_CODE_FIELDS};

// Order matters: the reader below takes values by position, so status is fields[0], info fields[1]
// and regeocode fields[2]. Moving a row means changing those indexes too.
constexpr FieldSchema REGEO_RESPONSE_FIELDS[] = {
    {"status", FieldKind::Text},
    {"info", FieldKind::Text},
    {"regeocode", FieldKind::OptionalRecord, &REGEO_CODE},
};
constexpr RecordSchema REGEO_RESPONSE{REGEO_RESPONSE_FIELDS};

constexpr FieldSchema CONVERT_RESPONSE_FIELDS[] = {
    {"status", FieldKind::Text},
    {"info", FieldKind::Text},
    {"locations", FieldKind::OptionalText},
};
constexpr RecordSchema CONVERT_RESPONSE{CONVERT_RESPONSE_FIELDS};

}  // namespace

std::optional<RegeoResponse> deserialize_regeo_response(std::string_view body) {
    std::optional<RecordValue> record = read_record(body, REGEO_RESPONSE);
    if (!record) return std::nullopt;
    RegeoResponse reply;
    // Dereferenced untested, relying on read_record to give nullopt when a Text field has no
    // value.
    reply.status = std::move(*record->fields[0].text);
    reply.info = std::move(*record->fields[1].text);
    // An absent regeocode leaves the member empty, while one without an address becomes a
    // RegeoCode holding nullopt; reverse_geocode reports the two differently.
    if (std::optional<RecordValue>& code = record->fields[2].record)
        reply.regeocode = RegeoCode{std::move(code->fields[0].text)};
    return reply;
}

std::optional<ConvertResponse> deserialize_convert_response(std::string_view body) {
    std::optional<RecordValue> record = read_record(body, CONVERT_RESPONSE);
    if (!record) return std::nullopt;
    // Filled in ConvertResponse's member order. The locations optional is moved whole, not
    // dereferenced, so a missing value stays nullopt.
    return ConvertResponse{
        std::move(*record->fields[0].text),
        std::move(*record->fields[1].text),
        std::move(record->fields[2].text),
    };
}

}  // namespace geoquill

/*
 * Feeds literal JSON to read_record and compares a compact text form of the result, so one
 * expected string states the outcome of every field. read() applies the reply schema and render()
 * flattens the record, with "unusable" standing for a refused input. A table covers syntax, field
 * rules and both the object and the array form. Two further tests build very deep input and use a
 * second schema, whose nested record has a required field of its own.
 */
#include "core/json_record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace geoquill {
namespace {

// The shape of the reverse-geocoding reply: two required texts and an optional nested record.
constexpr FieldSchema CODE_FIELDS[] = {{"formatted_address", FieldKind::OptionalText}};
// Defined ahead of the reply's fields because the "regeocode" entry stores its address.
constexpr RecordSchema CODE{CODE_FIELDS};
// The order here is significant: it fixes which array element belongs to which field and the order
// in which render() prints them. So ["1","OK",null] means status "1", info "OK" and no regeocode.
constexpr FieldSchema REPLY_FIELDS[] = {
    {"status", FieldKind::Text},
    {"info", FieldKind::Text},
    {"regeocode", FieldKind::OptionalRecord, &CODE},
};
constexpr RecordSchema REPLY{REPLY_FIELDS};

// A record as 'text' and {nested} per field, ~ for none, joined by commas.
std::string render(const RecordValue& record) {
    // Testing `out` for emptiness is enough to place the commas, since each field adds at least
    // one character; even an empty text adds its two quotes.
    std::string out;
    for (const FieldValue& field : record.fields) {
        if (!out.empty()) out += ',';
        // An empty text prints as '' and a field without a value as ~, so the two stay distinct.
        // An absent optional field and a null one both print as ~.
        if (field.text) {
            out += "'" + *field.text + "'";
        } else if (field.record) {
            // The nested record is rendered by the same rules inside braces. {~} is therefore a
            // record that is present but whose one field has no value, while a bare ~ means no
            // record at all.
            out += "{" + render(*field.record) + "}";
        } else {
            out += "~";
        }
    }
    return out;
}

// The schema is fixed to REPLY, so tests with another schema need their own reader.
std::string read(std::string_view json) {
    std::optional<RecordValue> record = read_record(json, REPLY);
    return record ? render(*record) : "unusable";
}

using namespace std::string_literals;

// The texts are std::string, not const char*, because some cases hold a NUL byte: with the s
// suffix the length comes from the literal, where a plain pointer would end at the NUL. The name
// serves only to identify a failing case.
struct Case {
    const char* name;
    std::string json;
    std::string expected;
};

const Case CASES[] = {
    // Object form.
    {"all fields", R"({"status":"1","info":"OK","regeocode":{"formatted_address":"A"}})", "'1','OK',{'A'}"},
    {"any order", R"({"regeocode":{"formatted_address":"A"},"info":"OK","status":"1"})", "'1','OK',{'A'}"},
    {"optional absent", R"({"status":"0","info":"bad key"})", "'0','bad key',~"},
    {"optional null", R"({"status":"1","info":"","regeocode":null})", "'1','',~"},
    {"nested empty object", R"({"status":"1","info":"","regeocode":{}})", "'1','',{~}"},
    {"nested optional null", R"({"status":"1","info":"","regeocode":{"formatted_address":null}})",
     "'1','',{~}"},
    {"nested as array", R"({"status":"1","info":"","regeocode":["A"]})", "'1','',{'A'}"},
    {"nested array of null", R"({"status":"1","info":"","regeocode":[null]})", "'1','',{~}"},
    {"unknown members skipped at any depth, names repeated",
     R"({"x":{"a":[1,{"status":2},[[]]],"b":null},"x":true,"info":"i","y":[{"info":3}],"status":"1",
        "regeocode":{"addressComponent":{"city":[]},"formatted_address":"A","formatted_address_2":1}})",
     "'1','i',{'A'}"},
    {"white space around", " \t\r\n{\"status\":\"1\",\"info\":\"i\"} \n\t\r", "'1','i',~"},
    {"escaped name is the same field", R"({"st\u0061tus":"1","\u0069nfo":"i"})", "'1','i',~"},
    {"name in other case is another member", R"({"Status":5,"status":"1","INFO":{},"info":"i"})",
     "'1','i',~"},
    {"escapes decoded, surrogate pair included",
     R"({"status":"\"\\\/\b\f\n\r\t","info":"\ud83d\ude00\u00e9\u0000"})",
     "'\"\\/\b\f\n\r\t','\xF0\x9F\x98\x80\xC3\xA9"
     "\0',~"s},
    {"texts kept exactly", R"({"status":" 1","info":"  地址  "})", "' 1','  地址  ',~"},
    // Array form: exactly one element per field, in declared order.
    {"array of three", R"(["1","OK",{"formatted_address":"A"}])", "'1','OK',{'A'}"},
    {"array with null record", R"(["1","OK",null])", "'1','OK',~"},
    {"array with nested array", R"(["1","OK",["A"]])", "'1','OK',{'A'}"},
    {"array of two", R"(["1","OK"])", "unusable"},
    {"array of four", R"(["1","OK",null,null])", "unusable"},
    {"empty array", "[]", "unusable"},
    {"array with required null", R"([null,"OK",null])", "unusable"},
    {"nested empty array", R"({"status":"1","info":"","regeocode":[]})", "unusable"},
    {"nested array of two", R"({"status":"1","info":"","regeocode":["A","B"]})", "unusable"},
    {"nested array of a number", R"({"status":"1","info":"","regeocode":[1]})", "unusable"},
    // Duplicates, missing and mistyped fields.
    {"field twice", R"({"status":"1","info":"i","status":"1"})", "unusable"},
    {"field twice, first null", R"({"status":"1","info":"i","regeocode":null,"regeocode":{}})", "unusable"},
    {"nested field twice",
     R"({"status":"1","info":"i","regeocode":{"formatted_address":null,"formatted_address":"A"}})",
     "unusable"},
    {"field twice via escape", R"({"status":"1","info":"i","st\u0061tus":"1"})", "unusable"},
    {"required missing", R"({"status":"1"})", "unusable"},
    {"required null", R"({"status":"1","info":null})", "unusable"},
    {"text as number", R"({"status":1,"info":"i"})", "unusable"},
    {"text as object", R"({"status":{},"info":"i"})", "unusable"},
    {"text as array", R"({"status":["1"],"info":"i"})", "unusable"},
    {"optional text as number", R"({"status":"1","info":"i","regeocode":{"formatted_address":5}})",
     "unusable"},
    {"optional text as empty array", R"({"status":"1","info":"i","regeocode":{"formatted_address":[]}})",
     "unusable"},
    {"record as string", R"({"status":"1","info":"i","regeocode":"A"})", "unusable"},
    {"record as false", R"({"status":"1","info":"i","regeocode":false})", "unusable"},
    {"record as number", R"({"status":"1","info":"i","regeocode":0})", "unusable"},
    // Anything at the top but an object or an array.
    {"top string", R"("1")", "unusable"},
    {"top number", "1", "unusable"},
    {"top null", "null", "unusable"},
    {"top true", "true", "unusable"},
    // Strict syntax and the text around the value.
    {"empty text", "", "unusable"},
    {"only white space", " \n", "unusable"},
    {"byte-order mark", "\xEF\xBB\xBF{\"status\":\"1\",\"info\":\"i\"}", "unusable"},
    {"form feed before", "\f{\"status\":\"1\",\"info\":\"i\"}", "unusable"},
    {"no-break space after", "{\"status\":\"1\",\"info\":\"i\"}\xC2\xA0", "unusable"},
    {"NUL byte after the value", "{\"status\":\"1\",\"info\":\"i\"}\0junk"s, "unusable"},
    {"second value", R"({"status":"1","info":"i"}{})", "unusable"},
    {"trailing text", R"({"status":"1","info":"i"}x)", "unusable"},
    {"trailing comma in object", R"({"status":"1","info":"i",})", "unusable"},
    {"trailing comma in array", R"(["1","i",null,])", "unusable"},
    {"comment", "{\"status\":\"1\",/* c */\"info\":\"i\"}", "unusable"},
    {"line comment", "{\"status\":\"1\",\"info\":\"i\"} // c", "unusable"},
    {"single quotes", "{'status':'1','info':'i'}", "unusable"},
    {"raw control character", "{\"status\":\"1\",\"info\":\"a\tb\"}", "unusable"},
    {"invalid escape", R"({"status":"1","info":"\x41"})", "unusable"},
    {"bad number in skipped member", R"({"status":"1","info":"i","n":01})", "unusable"},
    {"unclosed", R"({"status":"1","info":"i")", "unusable"},
    {"invalid UTF-8 in a skipped member", "{\"status\":\"1\",\"info\":\"i\",\"x\":\"\xFF\"}", "unusable"},
    {"invalid UTF-8 in a name", "{\"status\":\"1\",\"info\":\"i\",\"\xC3\":1}", "unusable"},
    {"overlong UTF-8", "{\"status\":\"1\",\"info\":\"\xC0\xAF\"}", "unusable"},
    {"encoded surrogate", "{\"status\":\"1\",\"info\":\"\xED\xA0\x80\"}", "unusable"},
    {"unpaired high surrogate escape", R"({"status":"1","info":"\ud800"})", "unusable"},
    {"unpaired low surrogate escape", R"({"status":"1","info":"\udc00x"})", "unusable"},
    {"unpaired surrogate in a name", R"({"status":"1","info":"i","\ud800":1})", "unusable"},
};

TEST(JsonRecord, ReadsObjectAndArrayFormsByTheStrictRules) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case by
    // name.
    for (const Case& c : CASES) {
        EXPECT_EQ(read(c.json), c.expected) << c.name;
    }
}

// Nesting is limited by memory only: a deep skipped member neither crashes the reader nor stops it.
TEST(JsonRecord, SkipsDeeplyNestedMembers) {
    // Deep enough to expose a reader that recurses per level: at 100 bytes a frame, 200000 levels
    // need 20 MB, more than the usual 8 MB main stack on Linux.
    constexpr std::size_t DEPTH = 200000;
    // Opens every array and then closes them all, so the innermost is empty and the text is valid
    // JSON of 400000 bytes.
    std::string deep = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    // The required "info" comes after the deep member, so the result also proves that reading
    // resumes at the right place.
    EXPECT_EQ(read(R"({"status":"1","deep":)" + deep + R"(,"info":"i"})"), "'1','i',~");

    std::string objects;
    // Each round opens one more object as the value of "a". The null below is the innermost value,
    // and the same number of braces closes them.
    for (std::size_t i = 0; i < DEPTH; ++i) objects += R"({"a":)";
    objects += "null" + std::string(DEPTH, '}');
    EXPECT_EQ(read(R"({"status":"1","info":"i","deep":)" + objects + "}"), "'1','i',~");
    // The same depth where a record is expected is refused, not read.
    EXPECT_EQ(read(R"({"status":"1","info":"i","regeocode":[)" + deep + "]}"), "unusable");
}

// A schema need not be the reply's: a required text inside a nested record is checked there.
TEST(JsonRecord, ChecksRequiredFieldsOfNestedRecords) {
    // Static storage gives these schemas constant addresses, which the constexpr OUTER_FIELDS
    // needs for its pointer to INNER.
    static constexpr FieldSchema INNER_FIELDS[] = {{"id", FieldKind::Text},
                                                   {"note", FieldKind::OptionalText}};
    static constexpr RecordSchema INNER{INNER_FIELDS};
    static constexpr FieldSchema OUTER_FIELDS[] = {{"inner", FieldKind::OptionalRecord, &INNER}};
    static constexpr RecordSchema OUTER{OUTER_FIELDS};
    // Does for OUTER what read() does for the reply schema.
    auto rendered = [&](std::string_view json) {
        std::optional<RecordValue> record = read_record(json, OUTER);
        return record ? render(*record) : "unusable";
    };
    // The required id is there and the optional note is absent, which gives '7' and ~ inside the
    // braces.
    EXPECT_EQ(rendered(R"({"inner":{"id":"7"}})"), "{'7',~}");
    // "inner" is optional, but that allows it to be absent or null, not incomplete: a missing id
    // inside makes the whole outer record unusable.
    EXPECT_EQ(rendered(R"({"inner":{"note":"n"}})"), "unusable");
    // One element for two fields is refused, even though the one left out is optional.
    EXPECT_EQ(rendered(R"({"inner":["7"]})"), "unusable");
    // Both levels use the array form: the outer brackets hold OUTER's single field, the inner ones
    // id and note in declared order.
    EXPECT_EQ(rendered(R"([["7","n"]])"), "{'7','n'}");
    // The null falls on id, which is required, so being in the right position does not help.
    EXPECT_EQ(rendered(R"([[null,"n"]])"), "unusable");
}

}  // namespace
}  // namespace geoquill

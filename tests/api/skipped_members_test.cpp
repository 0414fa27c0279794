// The strict readers of the settings file and of both replies, on what a skipped member may hold:
// any well-formed JSON, even what no number type or string type could hold, but nothing else.
#include <gtest/gtest.h>

#include <string>

#include "api/replies.hpp"
#include "config/config_format.hpp"

namespace geoquill {
namespace {

using namespace std::string_literals;

// Flattens the result into one string for EXPECT_EQ. The quotes keep an empty key, shown as '',
// apart from "unusable", which stands for a refused text.
std::string read_config(const std::string& text) {
    std::optional<Config> config = deserialize_config(text);
    return config ? "'" + config->api_key + "'" : "unusable";
}

// Writes an absent optional as a bare ~ so that absence shows at its own level: '1','i',~ is a
// reply without regeocode, '1','i',{~} a regeocode without an address, and '1','i',{'A'} a full
// one.
std::string read_regeo(const std::string& text) {
    std::optional<RegeoResponse> reply = deserialize_regeo_response(text);
    if (!reply) return "unusable";
    std::string out = "'" + reply->status + "','" + reply->info + "',";
    if (!reply->regeocode) return out + "~";
    const std::optional<std::string>& address = reply->regeocode->formatted_address;
    return out + (address ? "{'" + *address + "'}" : "{~}");
}

// Same notation as read_regeo: a missing locations member gives ~, while an empty one gives ''.
std::string read_convert(const std::string& text) {
    std::optional<ConvertResponse> reply = deserialize_convert_response(text);
    if (!reply) return "unusable";
    return "'" + reply->status + "','" + reply->info + "'," +
           (reply->locations ? "'" + *reply->locations + "'" : "~");
}

// The value in a skipped member of every record, the nested RegeoCode included.
struct Placed {
    // One whole text for each reader, all holding the same value.
    std::string config, regeo, convert;
};

// Puts the value before, between and after the fields that are read, both directly and inside an
// array or object. For 1e400 the config text is {"note":1e400,"api_key":"k","n":[1e400]}. A reader
// that stopped checking once it had its fields would miss the later copy.
Placed place(const std::string& value) {
    return {
        R"({"note":)" + value + R"(,"api_key":"k","n":[)" + value + "]}",
        R"({"status":"1","x":)" + value + R"(,"info":"i","regeocode":{"y":)" + value +
            R"(,"formatted_address":"A"},"z":[)" + value + "]}",
        R"({"x":)" + value + R"(,"status":"1","info":"i","locations":"1,2","y":{"z":)" + value + "}}",
    };
}

// Wraps the text in that many arrays: deep(2, "1") gives [[1]].
std::string deep(std::size_t depth, const std::string& inside) {
    return std::string(depth, '[') + inside + std::string(depth, ']');
}

// A JSON value for place to insert, with the name that a failed check prints.
struct Case {
    const char* name;
    std::string value;
};

const Case SKIPPED_VALUES[] = {
    {"1e400", "1e400"},
    {"-1e400", "-1e400"},
    {"exponent with sign", "1E+400"},
    {"underflow", "-0.5e-400"},
    {"400-digit integer", "9" + std::string(399, '0')},
    {"negative 400-digit integer", "-1" + std::string(399, '7') + ".5"},
    {"lone high surrogate", R"("\ud800")"},
    {"lone low surrogate", R"("a\udc00b")"},
    {"high surrogate before a non-surrogate escape", R"("\uD800\u0041")"},
    {"two high surrogates", R"("\udbff\udbff")"},
    {"lone surrogate in a nested name", R"({"\ud800":1,"api_key":{"\udfff":1e400}})"},
    {"field names nested in a skipped value", R"({"status":"\ud800","info":2,"formatted_address":1e999})"},
    {"deep nesting within the limit", deep(100000, R"({"\udc00":[-1e400,"\ud800"]})")},
};

// The expected strings are the same for each row, because a skipped value must not change what the
// fields hold.
TEST(SkippedMembers, AcceptAnyWellFormedValue) {
    for (const Case& c : SKIPPED_VALUES) {
        const Placed texts = place(c.value);
        EXPECT_EQ(read_config(texts.config), "'k'") << c.name;
        EXPECT_EQ(read_regeo(texts.regeo), "'1','i',{'A'}") << c.name;
        EXPECT_EQ(read_convert(texts.convert), "'1','i','1,2'") << c.name;
    }
}

// Each row breaks the JSON grammar or UTF-8 itself, not just the range of a type. The NUL row
// needs the s suffix, since a plain literal would end at the NUL and test an unclosed string
// instead. The last row cuts one opening bracket, leaving 99999 to open and 100000 to close; the
// array that place adds around its second copy brings its own pair, so the surplus remains.
const Case MALFORMED_VALUES[] = {
    {"leading zero", "01"},
    {"negative leading zero", "-01"},
    {"plus sign", "+1"},
    {"no digit after the point", "1."},
    {"no digit before the point", ".5"},
    {"empty exponent", "1e"},
    {"exponent sign only", "1e+"},
    {"lone minus", "-"},
    {"hexadecimal", "0x10"},
    {"NaN", "NaN"},
    {"Infinity", "-Infinity"},
    {"truncated literal", "tru"},
    {"trailing comma in an array", "[1e400,]"},
    {"trailing comma in an object", R"({"a":1,})"},
    {"missing value", R"({"a":})"},
    {"single quotes", "'a'"},
    {"raw control character in a string", "\"a\tb\""},
    {"NUL in a string", "\"a\0b\""s},
    {"invalid escape", R"("\x41")"},
    {"short unicode escape", R"("\ud80")"},
    {"invalid UTF-8", "\"\xFF\""},
    {"truncated UTF-8", "\"\xE5\xAF\""},
    {"overlong UTF-8", "\"\xC0\xAF\""},
    {"encoded surrogate", "\"\xED\xA0\x80\""},
    {"past U+10FFFF", "\"\xF4\x90\x80\x80\""},
    {"invalid UTF-8 in a nested name", "{\"\xC3\":1}"},
    {"unclosed array", "[[1e400]"},
    {"mismatched bracket", "[1}"},
    {"deep, one bracket too many", deep(100000, "1").substr(1)},
};

// The fields around the value are well formed here, so "unusable" shows that skipping a member
// still checks it and that one bad value refuses the whole text.
TEST(SkippedMembers, RefuseMalformedValues) {
    for (const Case& c : MALFORMED_VALUES) {
        const Placed texts = place(c.value);
        EXPECT_EQ(read_config(texts.config), "unusable") << c.name;
        EXPECT_EQ(read_regeo(texts.regeo), "unusable") << c.name;
        EXPECT_EQ(read_convert(texts.convert), "unusable") << c.name;
    }
}

// Selects which of the three read functions a WholeCase goes to.
enum class Reader { Config, Regeo, Convert };

// Unlike Case, this holds a complete input that is not passed through place, so a row can also
// spoil a field, a member name or the bytes outside the value.
struct WholeCase {
    const char* name;
    Reader reader;
    // A std::string, not a pointer, so that the rows with a NUL keep the bytes after it.
    std::string text;
};

// What the records themselves read must decode to valid text, and the text around the value stays
// strict, whatever the skipped members hold.
const WholeCase REFUSED_TEXTS[] = {
    {"lone high surrogate in the key", Reader::Config, R"({"note":1e400,"api_key":"k\ud800"})"},
    {"lone low surrogate in the key", Reader::Config, R"({"api_key":"\udc00k"})"},
    {"lone surrogate in the key, array form", Reader::Config, R"(["k\ud800"])"},
    {"lone surrogate in a member name", Reader::Config, R"({"\ud800":1,"api_key":"k"})"},
    {"lone surrogate in status", Reader::Regeo, R"({"status":"\ud800","info":"i"})"},
    {"lone surrogate in info", Reader::Regeo, R"({"status":"1","info":"i\udfff"})"},
    {"lone surrogate in info, array form", Reader::Regeo, R"(["1","\ud800",null])"},
    {"lone surrogate in formatted_address", Reader::Regeo,
     R"({"status":"1","info":"i","regeocode":{"formatted_address":"A\ud800"}})"},
    {"lone surrogate in formatted_address, array form", Reader::Regeo,
     R"({"status":"1","info":"i","regeocode":["\udc00"]})"},
    {"lone surrogate in a reply member name", Reader::Regeo, R"({"status":"1","\udbff":0,"info":"i"})"},
    {"lone surrogate in a RegeoCode member name", Reader::Regeo,
     R"({"status":"1","info":"i","regeocode":{"\ud800":0,"formatted_address":"A"}})"},
    {"lone surrogate in locations", Reader::Convert, R"({"status":"1","info":"i","locations":"\ud800"})"},
    {"lone surrogate in a convert member name", Reader::Convert,
     R"({"status":"1","info":"i","\udc00":"x","locations":"1,2"})"},
    {"out-of-range number as a field", Reader::Convert, R"({"status":"1","info":"i","locations":1e400})"},
    {"out-of-range number as the record", Reader::Regeo, R"({"status":"1","info":"i","regeocode":1e400})"},
    {"byte-order mark", Reader::Config, "\xEF\xBB\xBF{\"note\":1e400,\"api_key\":\"k\"}"},
    {"byte-order mark", Reader::Regeo, "\xEF\xBB\xBF{\"status\":\"1\",\"info\":\"i\"}"},
    {"byte-order mark", Reader::Convert, "\xEF\xBB\xBF[\"1\",\"i\",null]"},
    {"NUL after the value", Reader::Config, "{\"note\":\"\\ud800\",\"api_key\":\"k\"}\0"s},
    {"NUL before the value", Reader::Regeo, "\0{\"status\":\"1\",\"info\":\"i\"}"s},
    {"NUL between members", Reader::Convert, "{\"status\":\"1\",\0\"info\":\"i\"}"s},
    {"number after the value", Reader::Config, R"({"api_key":"k"} 1e400)"},
};

TEST(SkippedMembers, RecordFieldsAndSurroundingsStayStrict) {
    for (const WholeCase& c : REFUSED_TEXTS) {
        // Three rows share the name "byte-order mark", so it is the branch reporting the failure
        // that tells which reader accepted the text.
        switch (c.reader) {
            case Reader::Config:
                EXPECT_EQ(read_config(c.text), "unusable") << c.name;
                break;
            case Reader::Regeo:
                EXPECT_EQ(read_regeo(c.text), "unusable") << c.name;
                break;
            case Reader::Convert:
                EXPECT_EQ(read_convert(c.text), "unusable") << c.name;
                break;
        }
    }
}

// The surrogate pairs and escapes that the fields do read still decode as before.
TEST(SkippedMembers, FieldsNextToSkippedSurrogatesDecode) {
    // The pair d83d, de00 combines to U+1F600, four bytes in UTF-8, and 00e9 becomes the two bytes
    // C3 A9. The unpaired halves in x and y are skipped without spoiling the key between them.
    EXPECT_EQ(read_config(R"({"x":{"\ud800x":"\udc00"},"api_key":"\ud83d\ude00\u00e9","y":"\ud800"})"),
              "'\xF0\x9F\x98\x80\xC3\xA9'");
    // In the array form the fields go by position, status, info, then regeocode, and the nested
    // record may still be an object. The escape 0069 decodes to the letter i.
    EXPECT_EQ(read_regeo(R"(["1","\u0069",{"x":"\udfff","formatted_address":"\uD83D\uDE00"}])"),
              "'1','i',{'\xF0\x9F\x98\x80'}");
}

}  // namespace
}  // namespace geoquill

// Differential target: nlohmann/json's strict parser against the record readers. Wherever it
// accepts a text, each reader must give what the reading rules make of that value. nlohmann also
// refuses numbers past the range of a double and escaped lone surrogates, which the readers allow
// in skipped members; so a refused text is checked again as a copy with its numbers written as 0
// and its lone surrogates as a marker character, which the readers must refuse wherever they read
// it (a field's text, a record's own member name) and skip elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/replies.hpp"
#include "config/config_format.hpp"

namespace {

using nlohmann::json;

// nlohmann's DOM keeps one value per name, so the parse builds this tree instead: every member
// in order, repeated names included. Nodes live in one vector, so no depth needs recursion.
struct Node {
    enum Kind { Null, Scalar, String, Object, Array } kind;
    std::string text;
    std::vector<std::pair<std::string, std::size_t>> members;
    std::vector<std::size_t> elements;
};

class TreeBuilder {
  public:
    std::vector<Node> nodes;

    bool null() { return add(Node::Null), true; }
    bool boolean(bool) { return add(Node::Scalar), true; }
    bool number_integer(json::number_integer_t) { return add(Node::Scalar), true; }
    bool number_unsigned(json::number_unsigned_t) { return add(Node::Scalar), true; }
    bool number_float(json::number_float_t, const json::string_t&) { return add(Node::Scalar), true; }
    bool string(json::string_t& text) {
        nodes[add(Node::String)].text = std::move(text);
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open_.push_back(add(Node::Object)), true; }
    bool key(json::string_t& name) { return pending_name_ = std::move(name), true; }
    bool end_object() { return open_.pop_back(), true; }
    bool start_array(std::size_t) { return open_.push_back(add(Node::Array)), true; }
    bool end_array() { return open_.pop_back(), true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    std::size_t add(Node::Kind kind) {
        const std::size_t id = nodes.size();
        nodes.push_back(Node{kind, {}, {}, {}});
        if (!open_.empty()) {
            Node& parent = nodes[open_.back()];
            if (parent.kind == Node::Object)
                parent.members.emplace_back(std::move(pending_name_), id);
            else
                parent.elements.push_back(id);
        }
        return id;
    }

    std::vector<std::size_t> open_;
    std::string pending_name_;
};

using Tree = std::vector<Node>;
constexpr std::size_t ABSENT = static_cast<std::size_t>(-1);

// U+10FFFF stands for a lone surrogate in the neutralised copy; texts that hold it already are
// left unchecked there.
constexpr std::string_view MARKER = "\xF4\x8F\xBF\xBF";
constexpr std::string_view MARKER_ESCAPE = "\\udbff\\udfff";

// The parsed tree, and whether the marker in it means a lone surrogate of the original text.
struct Parsed {
    Tree tree;
    bool marked = false;

    bool holds_lone_surrogate(const std::string& text) const {
        return marked && text.find(MARKER) != std::string::npos;
    }
};

// The nodes of a record's fields in declared order (ABSENT for a missing member); none when the
// node is no object or array, an array has the wrong length, or a field is named twice.
std::optional<std::vector<std::size_t>> fields_of(const Parsed& parsed, std::size_t id,
                                                  std::initializer_list<std::string_view> names) {
    const Node& node = parsed.tree[id];
    if (node.kind == Node::Array) {
        if (node.elements.size() != names.size()) return std::nullopt;
        return node.elements;
    }
    if (node.kind != Node::Object) return std::nullopt;
    std::vector<std::size_t> fields(names.size(), ABSENT);
    for (const auto& [name, child] : node.members) {
        if (parsed.holds_lone_surrogate(name)) return std::nullopt;
        std::size_t i = 0;
        for (std::string_view wanted : names) {
            if (name == wanted) {
                if (fields[i] != ABSENT) return std::nullopt;
                fields[i] = child;
            }
            ++i;
        }
    }
    return fields;
}

std::string required_text(const Parsed& parsed, std::size_t id, bool& ok) {
    if (id == ABSENT || parsed.tree[id].kind != Node::String ||
        parsed.holds_lone_surrogate(parsed.tree[id].text)) {
        ok = false;
        return {};
    }
    return parsed.tree[id].text;
}

std::optional<std::string> optional_text(const Parsed& parsed, std::size_t id, bool& ok) {
    if (id == ABSENT || parsed.tree[id].kind == Node::Null) return std::nullopt;
    return required_text(parsed, id, ok);
}

std::optional<geoquill::Config> expected_config(const Parsed& parsed) {
    const auto fields = fields_of(parsed, 0, {"api_key"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::Config config{required_text(parsed, (*fields)[0], ok)};
    if (!ok) return std::nullopt;
    return config;
}

std::optional<geoquill::RegeoResponse> expected_regeo(const Parsed& parsed) {
    const auto fields = fields_of(parsed, 0, {"status", "info", "regeocode"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::RegeoResponse reply;
    reply.status = required_text(parsed, (*fields)[0], ok);
    reply.info = required_text(parsed, (*fields)[1], ok);
    const std::size_t code = (*fields)[2];
    if (code != ABSENT && parsed.tree[code].kind != Node::Null) {
        const auto code_fields = fields_of(parsed, code, {"formatted_address"});
        if (!code_fields) return std::nullopt;
        reply.regeocode = geoquill::RegeoCode{optional_text(parsed, (*code_fields)[0], ok)};
    }
    if (!ok) return std::nullopt;
    return reply;
}

std::optional<geoquill::ConvertResponse> expected_convert(const Parsed& parsed) {
    const auto fields = fields_of(parsed, 0, {"status", "info", "locations"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::ConvertResponse reply;
    reply.status = required_text(parsed, (*fields)[0], ok);
    reply.info = required_text(parsed, (*fields)[1], ok);
    reply.locations = optional_text(parsed, (*fields)[2], ok);
    if (!ok) return std::nullopt;
    return reply;
}

bool same(const std::optional<geoquill::Config>& a, const std::optional<geoquill::Config>& b) {
    if (!a || !b) return !a && !b;
    return a->api_key == b->api_key;
}

bool same(const std::optional<geoquill::RegeoResponse>& a, const std::optional<geoquill::RegeoResponse>& b) {
    if (!a || !b) return !a && !b;
    if (a->status != b->status || a->info != b->info || a->regeocode.has_value() != b->regeocode.has_value())
        return false;
    return !a->regeocode || a->regeocode->formatted_address == b->regeocode->formatted_address;
}

bool same(const std::optional<geoquill::ConvertResponse>& a,
          const std::optional<geoquill::ConvertResponse>& b) {
    if (!a || !b) return !a && !b;
    return a->status == b->status && a->info == b->info && a->locations == b->locations;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the escape \uXXXX at `at`, or -1.
long unit_at(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_number_char(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the whole run is one number of RFC 8259's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view run) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < run.size() && is_digit(run[i])) ++i;
        return i > start;
    };
    if (i < run.size() && run[i] == '-') ++i;
    if (i < run.size() && run[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < run.size() && run[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
        ++i;
        if (i < run.size() && (run[i] == '+' || run[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == run.size();
}

// The text with each number of the JSON grammar outside strings written as 0 and each escaped
// lone surrogate inside strings as the marker's escape; anything malformed stays as it is.
std::string neutralise(std::string_view text) {
    std::string out;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_string && is_number_char(c)) {
            std::size_t end = i;
            while (end < text.size() && is_number_char(text[end])) ++end;
            const std::string_view run = text.substr(i, end - i);
            if (is_json_number(run))
                out += '0';
            else
                out += run;
            i = end;
        } else if (!in_string) {
            in_string = c == '"';
            out += c;
            ++i;
        } else if (c == '"') {
            in_string = false;
            out += c;
            ++i;
        } else if (const long unit = unit_at(text, i); unit >= 0xD800 && unit <= 0xDFFF) {
            const long next = unit_at(text, i + 6);
            if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 12;
            } else {
                out += MARKER_ESCAPE;
                i += 6;
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            out += text.substr(i, 2);
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

bool holds_marker(std::string_view text) {
    if (text.find(MARKER) != std::string_view::npos) return true;
    for (std::size_t i = 0; i + MARKER_ESCAPE.size() <= text.size(); ++i) {
        if (unit_at(text, i) == 0xDBFF && unit_at(text, i + 6) == 0xDFFF) return true;
    }
    return false;
}

std::optional<Parsed> parse(std::string_view text, bool marked) {
    TreeBuilder builder;
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false))
        return std::nullopt;
    return Parsed{std::move(builder.nodes), marked};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = geoquill::deserialize_config(text);
    const auto regeo = geoquill::deserialize_regeo_response(text);
    const auto convert = geoquill::deserialize_convert_response(text);
    const bool any_accepted = config || regeo || convert;

    // nlohmann skips a leading byte-order mark and ends the input at a NUL byte; the readers
    // refuse both.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
        if (any_accepted) std::abort();
        return 0;
    }

    std::optional<Parsed> parsed = parse(text, false);
    if (!parsed) {
        const std::string copy = neutralise(text);
        if (copy == text) {
            if (any_accepted) std::abort();
            return 0;
        }
        if (holds_marker(text)) return 0;
        parsed = parse(copy, true);
        if (!parsed) {
            if (any_accepted) std::abort();
            return 0;
        }
    }
    if (!same(config, expected_config(*parsed))) std::abort();
    if (!same(regeo, expected_regeo(*parsed))) std::abort();
    if (!same(convert, expected_convert(*parsed))) std::abort();
    return 0;
}

// Differential target: nlohmann/json's strict parser against the record readers. Wherever it
// accepts a text, each reader must give what the reading rules make of that value. Where it
// refuses, a reader may accept only because of a number past the range of a double or an escaped
// lone surrogate, which nlohmann refuses everywhere and the readers allow in skipped members.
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

// The nodes of a record's fields in declared order (ABSENT for a missing member); none when the
// node is no object or array, an array has the wrong length, or a field is named twice.
std::optional<std::vector<std::size_t>> fields_of(const Tree& tree, std::size_t id,
                                                  std::initializer_list<std::string_view> names) {
    const Node& node = tree[id];
    if (node.kind == Node::Array) {
        if (node.elements.size() != names.size()) return std::nullopt;
        return node.elements;
    }
    if (node.kind != Node::Object) return std::nullopt;
    std::vector<std::size_t> fields(names.size(), ABSENT);
    for (const auto& [name, child] : node.members) {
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

std::string required_text(const Tree& tree, std::size_t id, bool& ok) {
    if (id == ABSENT || tree[id].kind != Node::String) {
        ok = false;
        return {};
    }
    return tree[id].text;
}

std::optional<std::string> optional_text(const Tree& tree, std::size_t id, bool& ok) {
    if (id == ABSENT || tree[id].kind == Node::Null) return std::nullopt;
    return required_text(tree, id, ok);
}

std::optional<geoquill::Config> expected_config(const Tree& tree) {
    const auto fields = fields_of(tree, 0, {"api_key"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::Config config{required_text(tree, (*fields)[0], ok)};
    if (!ok) return std::nullopt;
    return config;
}

std::optional<geoquill::RegeoResponse> expected_regeo(const Tree& tree) {
    const auto fields = fields_of(tree, 0, {"status", "info", "regeocode"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::RegeoResponse reply;
    reply.status = required_text(tree, (*fields)[0], ok);
    reply.info = required_text(tree, (*fields)[1], ok);
    const std::size_t code = (*fields)[2];
    if (code != ABSENT && tree[code].kind != Node::Null) {
        const auto code_fields = fields_of(tree, code, {"formatted_address"});
        if (!code_fields) return std::nullopt;
        reply.regeocode = geoquill::RegeoCode{optional_text(tree, (*code_fields)[0], ok)};
    }
    if (!ok) return std::nullopt;
    return reply;
}

std::optional<geoquill::ConvertResponse> expected_convert(const Tree& tree) {
    const auto fields = fields_of(tree, 0, {"status", "info", "locations"});
    if (!fields) return std::nullopt;
    bool ok = true;
    geoquill::ConvertResponse reply;
    reply.status = required_text(tree, (*fields)[0], ok);
    reply.info = required_text(tree, (*fields)[1], ok);
    reply.locations = optional_text(tree, (*fields)[2], ok);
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

bool is_hex_letter_8_to_f(char c) {
    return (c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the text holds something nlohmann refuses that a skipped member may hold: the escape of
// a surrogate, an exponent, or a run of digits long enough to pass the range of a double. Errs
// towards yes, which only leaves such a text unchecked.
bool may_hold_what_nlohmann_refuses(std::string_view text) {
    std::size_t digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 3 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
            is_hex_letter_8_to_f(text[i + 3]))
            return true;
        if ((c == 'e' || c == 'E') && digits > 0) return true;
        digits = c >= '0' && c <= '9' ? digits + 1 : 0;
        if (digits >= 309) return true;
    }
    return false;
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

    TreeBuilder tree;
    const bool parsed = json::sax_parse(text.begin(), text.end(), &tree, json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
    if (parsed) {
        if (!same(config, expected_config(tree.nodes))) std::abort();
        if (!same(regeo, expected_regeo(tree.nodes))) std::abort();
        if (!same(convert, expected_convert(tree.nodes))) std::abort();
    } else if (any_accepted && !may_hold_what_nlohmann_refuses(text)) {
        std::abort();
    }
    return 0;
}

/*
 * Reads one JSON text in a single forward pass with two cooperating halves: the lexing half checks
 * the grammar and advances pos_, and the filling half takes each name and value and stores it by
 * schema. The main loop works through open containers instead of recursing; open_ tracks every
 * open bracket, stack_ only those that are records. Containers that no field takes are counted in
 * skip_depth_, and nothing inside them is stored. A false return from any step makes the whole
 * text unusable, so a partly filled record never gets out.
 */
#include "core/json_record.hpp"

#include "core/ascii.hpp"
#include "core/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>

namespace geoquill {

namespace {

// What the lexing half reports about a value. A container is reported at its opening bracket; its
// closing bracket goes to end() instead.
enum class Event { Null, Boolean, Number, String, StartObject, StartArray };

bool is_container(Event event) {
    return event == Event::StartObject || event == Event::StartArray;
}

bool is_high_surrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// One record being read, object or array form.
struct Frame {
    // Both pointers are borrowed: the value is the reader's root_ or a slot inside it.
    const RecordSchema* schema = nullptr;
    RecordValue* value = nullptr;
    bool array_form = false;
    // Array form: index of the next element.
    std::size_t next_element = 0;
    // Object form: the fields named so far, and the field the next value belongs to (none: skip it).
    std::vector<bool> named;
    std::optional<std::size_t> member_field;
};

// RFC 8259 parser that fills a RecordValue as it goes. Its nesting lives on the heap, so deep
// nesting costs no stack. Strings are decoded only where the record uses them (its fields and its
// own member names); a skipped value is only checked against the grammar and UTF-8, so a number
// of any magnitude or an escaped lone surrogate there is harmless, as nothing ever reads it.
class RecordReader {
  public:
    // Keeps a view and a reference, so the text and the schema must outlive the reader.
    RecordReader(std::string_view json, const RecordSchema& schema) : json_(json), schema_(schema) {}

    // Meant for one call, since it moves root_ out. Each turn of the loop handles one item or one
    // closing bracket: for {"a":[1]} the first parse_value opens the object, then the turns read
    // the name and open the array, take the 1, close the array and close the object.
    std::optional<RecordValue> read() {
        skip_space();
        if (!parse_value()) return std::nullopt;
        while (!open_.empty()) {
            skip_space();
            const bool object = open_.back();
            // Closing is tried before a comma is taken, so [1,] fails: after the comma,
            // parse_value meets the bracket and finds no value.
            if (at(object ? '}' : ']')) {
                ++pos_;
                open_.pop_back();
                // The closed container was itself an item of the one around it, so the next item
                // there needs a comma.
                first_ = false;
                if (!end()) return std::nullopt;
                continue;
            }
            if (!first_) {
                if (!at(',')) return std::nullopt;
                ++pos_;
                skip_space();
            }
            first_ = false;
            if (object) {
                if (!parse_name()) return std::nullopt;
                skip_space();
                if (!at(':')) return std::nullopt;
                ++pos_;
                skip_space();
            }
            if (!parse_value()) return std::nullopt;
        }
        skip_space();
        // Only white space may follow the closing bracket; a second value is refused here.
        if (pos_ != json_.size() || !done_) return std::nullopt;
        return std::move(root_);
    }

  private:
    // Lexing.

    bool at(char c) const { return pos_ < json_.size() && json_[pos_] == c; }

    void skip_space() {
        while (pos_ < json_.size()) {
            const char c = json_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // Expects pos_ to be past white space. Of a container it consumes just the opening bracket and
    // leaves the contents to read().
    bool parse_value() {
        if (pos_ >= json_.size()) return false;
        switch (json_[pos_]) {
            case '{':
            case '[': {
                const bool object = json_[pos_] == '{';
                ++pos_;
                // Recorded for skipped containers too, because each closing bracket must still
                // match its opener.
                open_.push_back(object);
                first_ = true;
                return value(object ? Event::StartObject : Event::StartArray, nullptr);
            }
            case '"': {
                // A string that no field takes is scanned without a buffer, which saves the copy.
                // A bare string as the top value also comes this way, and value() then refuses it.
                if (!value_used()) return scan_string(nullptr) && value(Event::String, nullptr);
                std::string text;
                return scan_string(&text) && value(Event::String, &text);
            }
            case 't':
                return scan_word("true") && value(Event::Boolean, nullptr);
            case 'f':
                return scan_word("false") && value(Event::Boolean, nullptr);
            case 'n':
                return scan_word("null") && value(Event::Null, nullptr);
            default:
                return scan_number() && value(Event::Number, nullptr);
        }
    }

    // Outside skipped values the innermost open object is the top frame, so key() can match the
    // decoded name against that frame's fields.
    bool parse_name() {
        if (!at('"')) return false;
        if (skip_depth_ > 0) return scan_string(nullptr);
        std::string name;
        return scan_string(&name) && key(name);
    }

    // Does not look at what follows the word: in [truex] it succeeds, and read() then fails on the
    // x, where it wants a comma or a bracket.
    bool scan_word(std::string_view word) {
        if (json_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The number grammar only; the value is never needed, so its magnitude does not matter.
    bool scan_number() {
        std::size_t p = pos_;
        auto digit_at = [&](std::size_t i) { return i < json_.size() && is_ascii_digit(json_[i]); };
        auto char_at = [&](std::size_t i, char c) { return i < json_.size() && json_[i] == c; };
        if (char_at(p, '-')) ++p;
        // A leading zero stands alone: for 012 the scan stops after the 0, and read() refuses the
        // 1.
        if (char_at(p, '0')) {
            ++p;
        } else if (digit_at(p)) {
            while (digit_at(p)) ++p;
        } else {
            return false;
        }
        if (char_at(p, '.')) {
            ++p;
            // At least one digit must follow the point, and likewise the exponent mark, so 1. and
            // 1e+ are refused.
            if (!digit_at(p)) return false;
            while (digit_at(p)) ++p;
        }
        if (char_at(p, 'e') || char_at(p, 'E')) {
            ++p;
            if (char_at(p, '+') || char_at(p, '-')) ++p;
            if (!digit_at(p)) return false;
            while (digit_at(p)) ++p;
        }
        pos_ = p;
        return true;
    }

    // Leaves pos_ alone so that the caller can look ahead at a second escape. The index must not
    // lie past the end of the text, or the subtraction would wrap around.
    bool scan_hex4(std::size_t at, std::uint32_t& unit) const {
        if (json_.size() - at < 4) return false;
        unit = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int digit = hex_digit_value(json_[at + i]);
            if (digit < 0) return false;
            unit = unit << 4 | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // A string at pos_, decoded into `out`; with no `out` it is only checked, and then an escaped
    // lone surrogate passes.
    bool scan_string(std::string* out) {
        // Steps over the opening quote, which the callers have already seen.
        ++pos_;
        while (pos_ < json_.size()) {
            const auto c = static_cast<unsigned char>(json_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // JSON wants control characters below U+0020 escaped, so a raw line feed or NUL ends
            // the read.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!scan_escape(out)) return false;
                continue;
            }
            std::size_t length = 1;
            if (c >= 0x80) {
                char32_t decoded = 0;
                // The decoder lets encoded surrogates through, so they are refused here, in
                // skipped strings as well.
                length = decode_utf8(json_.substr(pos_), decoded);
                if (length == 0 || is_surrogate(decoded)) return false;
            }
            if (out) out->append(json_.substr(pos_, length));
            pos_ += length;
        }
        return false;
    }

    // Expects the backslash at pos_. Without a buffer the same grammar is checked but nothing is
    // stored.
    bool scan_escape(std::string* out) {
        if (json_.size() - pos_ < 2) return false;
        const char letter = json_[pos_ + 1];
        pos_ += 2;
        char plain;
        switch (letter) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                std::uint32_t unit;
                if (!scan_hex4(pos_, unit)) return false;
                pos_ += 4;
                std::uint32_t low;
                if (is_high_surrogate(unit) && json_.substr(pos_, 2) == "\\u" && scan_hex4(pos_ + 2, low) &&
                    is_low_surrogate(low)) {
                    pos_ += 6;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
                    // An unpaired surrogate has no valid UTF-8 form, so a decoded string fails. In
                    // a string that is only checked, pos_ stays just after this escape, and a
                    // second escape that did not pair is scanned on its own.
                    return out == nullptr;
                }
                if (out) append_utf8(*out, static_cast<char32_t>(unit));
                return true;
            }
            default:
                return false;
        }
        if (out) *out += plain;
        return true;
    }

    // Filling the record.

    // Whether the value that starts at pos_ goes into a field (and must then be decoded).
    bool value_used() const {
        // Must agree with value(), which moves from its text pointer whenever it stores a string;
        // parse_value passes null there when this returns false.
        if (skip_depth_ > 0 || stack_.empty()) return false;
        const Frame& frame = stack_.back();
        return frame.array_form || frame.member_field.has_value();
    }

    bool key(const std::string& name) {
        Frame& frame = stack_.back();
        // Cleared first, or the value of an unknown name would land in the previous member's
        // field.
        frame.member_field.reset();
        const auto& fields = frame.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) {
                // Duplicates are tracked by name because an empty slot cannot tell a null from an
                // absent member.
                if (frame.named[i]) return false;
                frame.named[i] = true;
                frame.member_field = i;
                break;
            }
        }
        return true;
    }

    bool value(Event event, std::string* text) {
        if (skip_depth_ > 0) {
            // Counts nesting so that end() knows where skipping stops: for an unknown member
            // holding [[1]] the depth goes 1, 2, 1, 0.
            if (is_container(event)) ++skip_depth_;
            return true;
        }
        if (stack_.empty()) {
            // The top value must be an object or an array; a bare number, string or word is
            // refused.
            if (done_ || !is_container(event)) return false;
            return open(schema_, root_, event);
        }

        Frame& frame = stack_.back();
        std::size_t index;
        if (frame.array_form) {
            // Refuses an element too many; end() refuses an array that is too short.
            if (frame.next_element == frame.schema->fields.size()) return false;
            index = frame.next_element++;
        } else if (frame.member_field) {
            index = *frame.member_field;
        } else {
            // A scalar has already been consumed whole, so only a container starts skipping.
            if (is_container(event)) skip_depth_ = 1;
            return true;
        }

        const FieldSchema& field = frame.schema->fields[index];
        FieldValue& slot = frame.value->fields[index];
        switch (field.kind) {
            case FieldKind::Text:
                if (event != Event::String) return false;
                slot.text = std::move(*text);
                return true;
            case FieldKind::OptionalText:
                // Null leaves the slot empty, just as an absent member does.
                if (event == Event::Null) return true;
                if (event != Event::String) return false;
                slot.text = std::move(*text);
                return true;
            case FieldKind::OptionalRecord:
                if (event == Event::Null) return true;
                if (!is_container(event) || field.record == nullptr) return false;
                // The slot lives in its parent's field vector, which never grows, so the new frame's
                // pointer to it stays valid while the stack grows.
                return open(*field.record, slot.record.emplace(), event);
        }
        return false;
    }

    // Sizes the slots for the whole schema, so value() can index them directly. Adding a frame may
    // move the others, so a caller must not use its own frame reference after this call.
    bool open(const RecordSchema& schema, RecordValue& value, Event event) {
        value.fields.assign(schema.fields.size(), FieldValue{});
        Frame& frame = stack_.emplace_back();
        frame.schema = &schema;
        frame.value = &value;
        frame.array_form = event == Event::StartArray;
        // Array form has no member names, so key() never runs for it and the list stays empty.
        if (!frame.array_form) frame.named.assign(schema.fields.size(), false);
        return true;
    }

    // Runs after read() has taken a closing bracket; it ends either one skipped level or the top
    // record.
    bool end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& frame = stack_.back();
        if (frame.array_form && frame.next_element != frame.schema->fields.size()) return false;
        for (std::size_t i = 0; i < frame.schema->fields.size(); ++i) {
            // Text is the one kind that must have a value, so this catches required members
            // missing from an object.
            if (frame.schema->fields[i].kind == FieldKind::Text && !frame.value->fields[i].text) return false;
        }
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
        return true;
    }

    std::string_view json_;
    std::size_t pos_ = 0;
    // The containers open at pos_, innermost last: true for an object.
    std::vector<bool> open_;
    // The innermost container has no member or element yet.
    bool first_ = false;

    const RecordSchema& schema_;
    // Frames point into this member, so the reader must stay in place during the read.
    RecordValue root_;
    std::vector<Frame> stack_;
    // Between steps, open_ holds as many entries as stack_ has frames plus this depth.
    std::size_t skip_depth_ = 0;
    bool done_ = false;
};

}  // namespace

// The result owns its strings, so neither the text nor the schema has to outlive it.
std::optional<RecordValue> read_record(std::string_view json, const RecordSchema& schema) {
    try {
        return RecordReader(json, schema).read();
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory for a huge text
    }
}

}  // namespace geoquill

#include "core/json_record.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <exception>
#include <utility>

namespace geoquill {

namespace {

using Json = nlohmann::json;

enum class Event { Null, Boolean, Number, String, StartObject, StartArray };

bool is_container(Event event) {
    return event == Event::StartObject || event == Event::StartArray;
}

// One record being read, object or array form.
struct Frame {
    const RecordSchema* schema = nullptr;
    RecordValue* value = nullptr;
    bool array_form = false;
    // Array form: index of the next element.
    std::size_t next_element = 0;
    // Object form: the fields named so far, and the field the next value belongs to (none: skip it).
    std::vector<bool> named;
    std::optional<std::size_t> member_field;
};

// SAX handler that fills a RecordValue. nlohmann's SAX parser keeps its own nesting on the heap,
// and this handler only counts the depth of skipped values, so deep nesting costs no stack.
class RecordReader {
  public:
    explicit RecordReader(const RecordSchema& schema) : schema_(schema) {}

    std::optional<RecordValue> take_result() {
        if (!done_) return std::nullopt;
        return std::move(root_);
    }

    bool null() { return value(Event::Null, nullptr); }
    bool boolean(bool) { return value(Event::Boolean, nullptr); }
    bool number_integer(Json::number_integer_t) { return value(Event::Number, nullptr); }
    bool number_unsigned(Json::number_unsigned_t) { return value(Event::Number, nullptr); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(Event::Number, nullptr); }
    bool string(Json::string_t& text) { return value(Event::String, &text); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return value(Event::StartObject, nullptr); }
    bool start_array(std::size_t) { return value(Event::StartArray, nullptr); }

    bool key(Json::string_t& name) {
        if (skip_depth_ > 0) return true;
        Frame& frame = stack_.back();
        frame.member_field.reset();
        const auto& fields = frame.schema->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) {
                if (frame.named[i]) return false;
                frame.named[i] = true;
                frame.member_field = i;
                break;
            }
        }
        return true;
    }

    bool end_object() { return end(false); }
    bool end_array() { return end(true); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    bool value(Event event, Json::string_t* text) {
        if (skip_depth_ > 0) {
            if (is_container(event)) ++skip_depth_;
            return true;
        }
        if (stack_.empty()) {
            if (done_ || !is_container(event)) return false;
            return open(schema_, root_, event);
        }

        Frame& frame = stack_.back();
        std::size_t index;
        if (frame.array_form) {
            if (frame.next_element == frame.schema->fields.size()) return false;
            index = frame.next_element++;
        } else if (frame.member_field) {
            index = *frame.member_field;
        } else {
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

    bool open(const RecordSchema& schema, RecordValue& value, Event event) {
        value.fields.assign(schema.fields.size(), FieldValue{});
        Frame& frame = stack_.emplace_back();
        frame.schema = &schema;
        frame.value = &value;
        frame.array_form = event == Event::StartArray;
        if (!frame.array_form) frame.named.assign(schema.fields.size(), false);
        return true;
    }

    bool end(bool array_form) {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        const Frame& frame = stack_.back();
        if (frame.array_form != array_form) return false;
        if (array_form && frame.next_element != frame.schema->fields.size()) return false;
        for (std::size_t i = 0; i < frame.schema->fields.size(); ++i) {
            if (frame.schema->fields[i].kind == FieldKind::Text && !frame.value->fields[i].text) return false;
        }
        stack_.pop_back();
        if (stack_.empty()) done_ = true;
        return true;
    }

    const RecordSchema& schema_;
    RecordValue root_;
    std::vector<Frame> stack_;
    std::size_t skip_depth_ = 0;
    bool done_ = false;
};

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::optional<RecordValue> read_record(std::string_view json, const RecordSchema& schema) {
    // nlohmann skips a leading byte-order mark and takes a NUL byte for the end of the input, so
    // both are refused here; everything else is its strict parse.
    if (json.starts_with(BYTE_ORDER_MARK) || json.find('\0') != std::string_view::npos) return std::nullopt;
    try {
        RecordReader reader(schema);
        if (!Json::sax_parse(json.begin(), json.end(), &reader, nlohmann::detail::input_format_t::json,
                             true)) {
            return std::nullopt;
        }
        return reader.take_result();
    } catch (const std::exception&) {
        return std::nullopt;  // out of memory for a huge text
    }
}

}  // namespace geoquill

#include "base/json.h"
#include "base/json_shape.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace wrenholm {
namespace {

// Where a reader stands, in the terms nlohmann uses in its own messages: lines counted by line
// feeds from 1, the column being the number of bytes read on the current line. `consumed` is the
// number of bytes read from the start.
std::string location(std::string_view text, std::size_t consumed) {
    const std::string_view read = text.substr(0, consumed);
    std::size_t line = 1;
    for (char c : read)
        if (c == '\n') ++line;
    const std::size_t line_start = read.rfind('\n');
    const std::size_t column = line_start == std::string_view::npos ? read.size() : read.size() - line_start - 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Error texts may end up in a page or a log; keep them printable ASCII whatever the input held.
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return text;
}

// Turns "[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while
// parsing value - invalid literal; last read: 'tru'" into "invalid literal at line 1, column 4".
// The token echo is dropped: it repeats the input, which may be long or not even UTF-8.
std::string short_parse_message(std::string_view what, std::string_view text, std::size_t consumed) {
    if (what.starts_with('[')) {
        const std::size_t close = what.find("] ");
        if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    std::string where;
    constexpr std::string_view lead = "parse error at ";
    if (what.starts_with(lead)) {
        const std::size_t colon = what.find(": ");
        if (colon != std::string_view::npos) {
            where = std::string(what.substr(lead.size(), colon - lead.size()));
            what.remove_prefix(colon + 2);
        }
    } else if (what.starts_with("parse error: ")) {
        what.remove_prefix(std::strlen("parse error: "));
    }
    if (what.starts_with("syntax error while parsing ")) {
        const std::size_t dash = what.find(" - ");
        if (dash != std::string_view::npos) what.remove_prefix(dash + 3);
    }
    what = what.substr(0, what.find("; last read: "));
    // A number token is echoed whole, however long it is.
    constexpr std::size_t longest_detail = 120;
    if (what.size() > longest_detail) what = what.substr(0, longest_detail);
    if (where.empty()) where = location(text, consumed);
    return printable(std::string(what) + " at " + where);
}

// Quoted key for an error text, cut to a readable length on a character boundary.
std::string quoted_key(const std::string& key) {
    constexpr std::size_t shown = 40;
    if (key.size() <= shown) return to_json_compact(Json(key));
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xc0) == 0x80) --cut;
    return to_json_compact(Json(key.substr(0, cut) + "..."));
}

// An iterator over the text that records, in a cell the reader can see, how far nlohmann's lexer has
// read. The SAX events carry no position; with this one the reader's own errors can say where.
class TrackingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator() = default;
    TrackingIterator(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    TrackingIterator& operator++() {
        ++at_;
        if (cursor_ != nullptr) *cursor_ = at_;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.at_ == b.at_; }

private:
    const char* at_ = nullptr;
    const char** cursor_ = nullptr;
};

// A shape that reads its value whole is no shape at all to the builder.
const JsonShape* narrowing(const JsonShape* shape) {
    return shape != nullptr && shape->kind != JsonShape::Kind::whole ? shape : nullptr;
}

// Builds the document from nlohmann's SAX events and stops at the first key given twice or at
// nesting beyond the limit, which nlohmann's own DOM parser would accept. Members that the shape
// leaves out are passed over event by event (nlohmann's parser keeps its own nesting on a bit
// stack, not on the call stack), so neither rule reaches into them.
class StrictBuilder final : public nlohmann::json_sax<Json> {
public:
    StrictBuilder(std::string_view text, const char* const& cursor, JsonLimits limits, const JsonShape* shape)
        : text_(text), cursor_(cursor), limits_(limits), root_shape_(narrowing(shape)) {}

    Json take_document() { return std::move(root_); }
    const std::string& error() const { return error_; }

    bool null() override { return skipped_scalar() || put(nullptr); }
    bool boolean(bool value) override { return skipped_scalar() || put(value); }
    bool number_integer(number_integer_t value) override { return skipped_scalar() || put(value); }
    bool number_unsigned(number_unsigned_t value) override { return skipped_scalar() || put(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) override {
        return skipped_scalar() || put(value);
    }
    bool string(string_t& value) override { return skipped_scalar() || put(std::move(value)); }
    bool binary(binary_t& /*value*/) override { return false; }  // JSON text has no binary values

    bool start_object(std::size_t /*size*/) override { return skipped_open() || open(Json::object()); }
    bool start_array(std::size_t /*size*/) override { return skipped_open() || open(Json::array()); }
    bool end_object() override { return skipped_close() || close(); }
    bool end_array() override { return skipped_close() || close(); }

    bool key(string_t& name) override {
        if (skipping_ > 0) return true;
        Frame& frame = stack_.back();
        next_shape_ = nullptr;
        if (frame.shape != nullptr && frame.shape->kind == JsonShape::Kind::record) {
            const auto& fields = frame.shape->fields;
            const auto field = std::ranges::find(fields, name, [](const auto& f) -> const std::string& { return f.first; });
            if (field == fields.end()) {
                skip_next_ = true;
                return true;
            }
            next_shape_ = narrowing(&field->second);
        }
        auto& members = frame.container->get_ref<Json::object_t&>();
        if (is_duplicate(frame, members, name)) {
            error_ = "duplicate key " + quoted_key(name) + " at " + here();
            return false;
        }
        // Appended to the underlying vector: the duplicate test has been done, and ordered_map's
        // own insert would search the members again.
        members.emplace_back(std::move(name), nullptr);
        member_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& /*last_token*/,
                     const Json::exception& ex) override {
        error_ = short_parse_message(ex.what(), text_, position);
        return false;
    }

private:
    struct Frame {
        Json* container = nullptr;
        const JsonShape* shape = nullptr;  // null: read whole
        // Keys of a large object, for a quick duplicate test; small objects are searched directly.
        std::unordered_set<std::string> keys;
    };
    static constexpr std::size_t linear_search_limit = 16;

    std::string here() const { return location(text_, static_cast<std::size_t>(cursor_ - text_.data())); }

    static bool is_duplicate(Frame& frame, const Json::object_t& members, const std::string& name) {
        if (members.size() < linear_search_limit) {
            for (const auto& member : members)
                if (member.first == name) return true;
            return false;
        }
        if (frame.keys.empty())
            for (const auto& member : members) frame.keys.insert(member.first);
        return !frame.keys.insert(name).second;
    }

    // The shape of the value that comes next.
    const JsonShape* shape_here() const {
        if (stack_.empty()) return root_shape_;
        const Frame& frame = stack_.back();
        if (frame.shape == nullptr) return nullptr;
        if (frame.container->is_object()) return next_shape_;
        if (frame.shape->kind == JsonShape::Kind::list) return narrowing(&frame.shape->element.front());
        const std::size_t index = frame.container->size();
        if (index < frame.shape->fields.size()) return narrowing(&frame.shape->fields[index].second);
        return nullptr;
    }

    // Inside a left-out value, or at its start: consumed without a trace.
    bool skipped_scalar() {
        if (skipping_ > 0) return true;
        return std::exchange(skip_next_, false);
    }
    bool skipped_open() {
        if (skipping_ > 0 || std::exchange(skip_next_, false)) {
            ++skipping_;
            return true;
        }
        return false;
    }
    bool skipped_close() {
        if (skipping_ == 0) return false;
        --skipping_;
        return true;
    }

    // Stores a value where the document currently stands and returns where it went.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *stack_.back().container;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= limits_.max_depth) {
            error_ = "nesting deeper than " + std::to_string(limits_.max_depth) + " levels at " + here();
            return false;
        }
        const JsonShape* shape = shape_here();
        Json* placed = place(std::move(container));
        stack_.push_back(Frame{placed, shape, {}});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const char* const& cursor_;
    JsonLimits limits_;
    const JsonShape* root_shape_ = nullptr;
    const JsonShape* next_shape_ = nullptr;  // of the member whose key was read last
    bool skip_next_ = false;                 // the member whose key was read last is left out
    std::size_t skipping_ = 0;               // containers open inside a left-out value
    Json root_;
    std::vector<Frame> stack_;
    Json* member_ = nullptr;
    std::string error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text, JsonLimits limits) {
    return parse_json_strict(text, JsonShape{}, limits);
}

Result<Json> parse_json_strict(std::string_view text, const JsonShape& shape, JsonLimits limits) {
    // nlohmann skips a byte-order mark and stops at a NUL byte as if the text ended there; neither
    // is JSON, so both are refused before it sees them.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("unexpected byte-order mark at line 1, column 1");
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return fail("unexpected NUL byte at " + location(text, nul + 1));

    const char* cursor = text.data();
    StrictBuilder builder(text, cursor, limits, &shape);
    const bool ok = Json::sax_parse(TrackingIterator(text.data(), &cursor),
                                    TrackingIterator(text.data() + text.size(), nullptr), &builder,
                                    Json::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return builder.take_document();
}

}  // namespace wrenholm

#include "delivery/resource_manifest.h"

#include <utility>
#include <vector>

#include "base/json.h"

namespace wrenholm {
namespace {

// The document is read from the parser's events rather than from a parsed tree: the project's strict
// tree reader refuses every key given twice, but here a path given twice in "files" is allowed (the
// later entry wins) and so is a repeated member that is skipped anyway, while "files", "sha256",
// "size" and "url" given twice are errors. Reading the events also keeps only what is needed of a
// large document.
class ManifestReader final : public nlohmann::json_sax<Json> {
public:
    // Containers may nest this deep, skipped values included.
    static constexpr std::size_t kMaxDepth = 128;

    std::optional<Manifest> take() {
        if (!complete_) return std::nullopt;
        return std::move(manifest_);
    }

    bool null() override {
        switch (slot()) {
            case Slot::Skip: return true;
            case Slot::Url: entry_.resource.url.reset(); return true;
            default: return false;
        }
    }
    bool boolean(bool /*value*/) override { return slot() == Slot::Skip; }
    // Negative integers ("-0" included) and numbers with a fraction or an exponent are never a size.
    bool number_integer(number_integer_t /*value*/) override { return slot() == Slot::Skip; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return slot() == Slot::Skip; }
    bool number_unsigned(number_unsigned_t value) override {
        switch (slot()) {
            case Slot::Skip: return true;
            case Slot::Size: entry_.resource.size = value; return true;
            default: return false;
        }
    }
    bool string(string_t& value) override {
        switch (slot()) {
            case Slot::Skip: return true;
            case Slot::Sha256: entry_.resource.sha256 = std::move(value); return true;
            case Slot::Url: entry_.resource.url = std::move(value); return true;
            default: return false;
        }
    }
    bool binary(binary_t& /*value*/) override { return false; }

    bool start_object(std::size_t /*size*/) override {
        switch (slot()) {
            case Slot::Top: return open(Frame::TopObject);
            case Slot::Files: return open(Frame::Files);
            case Slot::Entry: entry_.fresh(); return open(Frame::EntryObject);
            case Slot::Skip: return open(Frame::Skipped);
            default: return false;
        }
    }
    bool start_array(std::size_t /*size*/) override {
        switch (slot()) {
            case Slot::Top: return open(Frame::TopArray);
            case Slot::Entry: entry_.fresh(); return open(Frame::EntryArray);
            case Slot::Skip: return open(Frame::Skipped);
            default: return false;
        }
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Level& level = stack_.back();
        switch (level.frame) {
            case Frame::TopObject:
                if (name != "files") {
                    pending_ = Slot::Skip;
                    return true;
                }
                if (files_seen_) return false;
                files_seen_ = true;
                pending_ = Slot::Files;
                return true;
            case Frame::Files:
                entry_.key = std::move(name);
                return true;
            case Frame::EntryObject: return entry_key(name);
            default: return true;  // members of a skipped object
        }
    }

    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                     const Json::exception& /*ex*/) override {
        return false;
    }

private:
    enum class Frame : std::uint8_t { TopObject, TopArray, Files, EntryObject, EntryArray, Skipped };
    // What the next value stands for.
    enum class Slot : std::uint8_t { Top, Files, Entry, Sha256, Size, Url, Skip, Invalid };

    struct Level {
        Frame frame;
        std::size_t elements = 0;  // values seen so far in an array
    };

    struct Entry {
        std::string key;
        Resource resource;
        bool has_sha256 = false;
        bool has_size = false;
        bool has_url = false;

        void fresh() {
            resource = Resource{};
            has_sha256 = has_size = has_url = false;
        }
    };

    // Where the value that starts now belongs; counts it when it is an array element.
    Slot slot() {
        if (stack_.empty()) return Slot::Top;
        Level& level = stack_.back();
        switch (level.frame) {
            case Frame::TopObject:
            case Frame::EntryObject: return pending_;
            case Frame::Files: return Slot::Entry;
            case Frame::Skipped: return Slot::Skip;
            case Frame::TopArray: return level.elements++ == 0 ? Slot::Files : Slot::Invalid;
            case Frame::EntryArray:
                switch (level.elements++) {
                    case 0: entry_.has_sha256 = true; return Slot::Sha256;
                    case 1: entry_.has_size = true; return Slot::Size;
                    case 2: entry_.has_url = true; return Slot::Url;
                    default: return Slot::Invalid;
                }
        }
        return Slot::Invalid;
    }

    bool entry_key(const std::string& name) {
        bool* seen = nullptr;
        if (name == "sha256") {
            seen = &entry_.has_sha256;
            pending_ = Slot::Sha256;
        } else if (name == "size") {
            seen = &entry_.has_size;
            pending_ = Slot::Size;
        } else if (name == "url") {
            seen = &entry_.has_url;
            pending_ = Slot::Url;
        } else {
            pending_ = Slot::Skip;
            return true;
        }
        if (*seen) return false;
        *seen = true;
        return true;
    }

    bool open(Frame frame) {
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(Level{frame});
        return true;
    }

    bool close() {
        const Level level = stack_.back();
        stack_.pop_back();
        switch (level.frame) {
            case Frame::TopObject:
                if (!files_seen_) return false;
                complete_ = true;
                return true;
            case Frame::TopArray:
                if (level.elements != 1) return false;
                complete_ = true;
                return true;
            case Frame::EntryObject:
            case Frame::EntryArray:
                if (!entry_.has_sha256 || !entry_.has_size) return false;
                manifest_.files.insert_or_assign(std::move(entry_.key), std::move(entry_.resource));
                return true;
            case Frame::Files:
            case Frame::Skipped: return true;
        }
        return false;
    }

    std::vector<Level> stack_;
    Slot pending_ = Slot::Invalid;
    bool files_seen_ = false;
    bool complete_ = false;
    Entry entry_;
    Manifest manifest_;
};

}  // namespace

std::optional<Manifest> parse_resource_manifest(std::string_view document) {
    // The parser would skip a byte-order mark; it is not white space here. A NUL byte is never
    // valid JSON, and refusing it up front keeps it from reading as the end of the text.
    if (document.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (document.find('\0') != std::string_view::npos) return std::nullopt;
    ManifestReader reader;
    const bool ok = Json::sax_parse(document.data(), document.data() + document.size(), &reader, Json::input_format_t::json,
                                    /*strict=*/true);
    if (!ok) return std::nullopt;
    return reader.take();
}

std::optional<Resource> find_manifest_resource(std::string_view request_path, const Manifest& manifest) {
    std::string key;
    key.reserve(request_path.size() + 1);
    key.push_back('/');
    key.append(request_path);
    const auto found = manifest.files.find(key);
    if (found == manifest.files.end()) return std::nullopt;
    return found->second;
}

}  // namespace wrenholm

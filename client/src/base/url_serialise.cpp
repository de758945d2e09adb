#include "base/url.h"

#include <string>

#include "base/url_text.h"

// Serialisation: the href, the parts read back from it, and the origin.

namespace wrenholm {

void Url::serialise() {
    href_ = scheme_;
    href_ += ':';
    if (host_) {
        href_ += "//";
        if (!username_.empty() || !password_.empty()) {
            href_ += username_;
            if (!password_.empty()) {
                href_ += ':';
                href_ += password_;
            }
            href_ += '@';
        }
        href_ += *host_;
        if (port_) {
            href_ += ':';
            href_ += std::to_string(*port_);
        }
    } else if (!has_opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        // Keeps "web+x:/.//p" from reading back as a URL with host "p".
        href_ += "/.";
    }
    href_ += pathname();
    if (query_) {
        href_ += '?';
        href_ += *query_;
    }
    if (fragment_) {
        href_ += '#';
        href_ += *fragment_;
    }
}

std::string Url::pathname() const {
    if (has_opaque_path_) return opaque_path_;
    std::string out;
    for (const auto& segment : path_) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string_view Url::search() const {
    if (!query_ || query_->empty()) return {};
    const std::size_t tail = fragment_ ? fragment_->size() + 1 : 0;
    return std::string_view(href_).substr(href_.size() - tail - query_->size() - 1,
                                          query_->size() + 1);
}

std::string_view Url::hash() const {
    if (!fragment_ || fragment_->empty()) return {};
    return std::string_view(href_).substr(href_.size() - fragment_->size() - 1);
}

std::optional<std::string_view> Url::query() const {
    if (!query_) return std::nullopt;
    return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_) return std::nullopt;
    return std::string_view(*fragment_);
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        const auto inner = Url::parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
        scheme_ == "ftp") {
        std::string out = scheme_ + "://" + host_.value_or("");
        if (port_) out += ":" + std::to_string(*port_);
        return out;
    }
    return "null";
}

bool Url::is_special() const { return url_text::is_special_scheme(scheme_); }

void Url::strip_trailing_spaces_from_opaque_path() {
    if (!has_opaque_path_ || fragment_ || query_) return;
    while (opaque_path_.ends_with(' ')) opaque_path_.pop_back();
}

}  // namespace wrenholm

#pragma once

#include <optional>
#include <string_view>

namespace wrenholm {

// The content type of an embedded file answered for a request path. A request path ending in
// ".svg" is typed by its extension alone; otherwise the leading signature of the content decides,
// and content without a signature (or recognised only as plain text) is typed by the extension.
[[nodiscard]] std::string_view mime_type_for(std::string_view bytes, std::string_view request_path);

// The type recognised from the content's leading bytes, or nothing. HTML, XML and shell scripts
// are recognised after leading white space.
[[nodiscard]] std::optional<std::string_view> mime_type_from_signature(std::string_view bytes);

// The type for the text after the last "." of the path (the whole path when it has none), compared
// exactly; anything not in the table is "text/html".
[[nodiscard]] std::string_view mime_type_from_extension(std::string_view request_path);

}  // namespace wrenholm

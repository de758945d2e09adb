#pragma once

// The resolved access table: for every command key that some capability grants, the list of
// grants (window labels and page context). The runtime authority checks every page command call
// against it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "context/access_table_data.h"
#include "context/label_pattern.h"
#include "context/url_pattern.h"

namespace wrenholm {

// Pages served by the local app origin.
struct LocalContext {
    friend bool operator==(const LocalContext&, const LocalContext&) = default;
};

// Pages whose URL matches the pattern. The compiled pattern is shared by reference count; the
// pattern keeps its source text.
struct RemoteContext {
    std::shared_ptr<const UrlPattern> pattern;
};

using AccessContext = std::variant<LocalContext, RemoteContext>;

struct AccessEntry {
    std::optional<std::uint64_t> scope_id;  // absent in every entry: no command has a scope
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;  // empty in every entry
    AccessContext context;
};

using CommandAccess = std::map<std::string, std::vector<AccessEntry>, std::less<>>;

struct ResolvedAccessTable {
    CommandAccess allowed_commands;
    CommandAccess denied_commands;  // empty: no capability names a deny permission
    // While clear, own commands (keys without "plugin:") called from local pages pass without a
    // lookup. Set in this client: every call is looked up.
    bool own_command_check = true;
};

// Compiles the window and origin patterns of the generated table. Fails only if a pattern of the
// data does not compile, which the start-up treats as a broken invariant.
[[nodiscard]] Result<ResolvedAccessTable> build_resolved_access_table(std::span<const access_data::CommandData> commands);

}  // namespace wrenholm

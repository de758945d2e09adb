#include "context/access_table.h"

namespace wrenholm {

namespace {

Result<AccessEntry> compile_entry(const access_data::EntryData& data) {
    AccessEntry entry;
    entry.windows.reserve(data.windows.size());
    for (auto window : data.windows) {
        auto pattern = WRENHOLM_TRY_TAKE(compile_glob(window));
        entry.windows.push_back(std::move(pattern));
    }
    if (data.context == access_data::EntryContext::local) {
        entry.context = LocalContext{};
    } else {
        auto pattern = WRENHOLM_TRY_TAKE(parse_url_pattern(data.origin));
        entry.context = RemoteContext{std::make_shared<const UrlPattern>(std::move(pattern))};
    }
    return entry;
}

}  // namespace

Result<ResolvedAccessTable> build_resolved_access_table(std::span<const access_data::CommandData> commands) {
    ResolvedAccessTable table;
    for (const auto& command : commands) {
        std::vector<AccessEntry> entries;
        entries.reserve(command.entries.size());
        for (const auto& data : command.entries) {
            auto entry = compile_entry(data);
            if (!entry) return fail(entry.error().prefixed("access table entry of " + std::string(command.key)));
            entries.push_back(std::move(*entry));
        }
        table.allowed_commands.insert_or_assign(std::string(command.key), std::move(entries));
    }
    return table;
}

}  // namespace wrenholm

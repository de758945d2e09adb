/*
 * Keeps page resources in an ordered map by id, each with the name of its owning window. get and
 * close answer only when the caller's window matches that owner.
 */
#include "framework/resource_table.h"

namespace wrenholm {

// Resources still listed when the table goes are closed here, so each one is closed either by a
// page's close call or by this destructor.
ResourceTable::~ResourceTable() {
    for (auto& [rid, entry] : entries_) entry.resource->close();
}

// The same text serves an unknown id and an id owned by another window, so a page cannot tell the
// two apart.
std::string ResourceTable::unknown_text(std::uint64_t rid) { return "资源不存在或已关闭: " + std::to_string(rid); }

std::uint64_t ResourceTable::add(std::string owner_window, std::shared_ptr<PageResource> resource) {
    // Ids start at 1 and only grow, so this table never hands out a closed id again.
    const std::uint64_t rid = next_id_++;
    entries_.emplace(rid, Entry{std::move(owner_window), std::move(resource)});
    return rid;
}

Result<std::shared_ptr<PageResource>> ResourceTable::get(std::uint64_t rid, const std::string& window) const {
    const auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.owner != window) return fail(unknown_text(rid));
    return found->second.resource;
}

Result<void> ResourceTable::close(std::uint64_t rid, const std::string& window) {
    const auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.owner != window) return fail(unknown_text(rid));
    const std::shared_ptr<PageResource> resource = std::move(found->second.resource);
    // The entry is erased before close() runs, so the id is already unknown while the resource
    // closes.
    entries_.erase(found);
    resource->close();
    return {};
}

}  // namespace wrenholm

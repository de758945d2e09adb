#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"

namespace wrenholm {

// Something a page holds by number between calls (an update found by the update checker). close()
// gives up what it holds; it runs once, when the page closes it or the table goes away.
class PageResource {
public:
    virtual ~PageResource() = default;
    virtual void close() = 0;
};

// The pages' resources by id (the `rid` pages pass back). Each belongs to the window whose page made
// it: a page of another window cannot reach it. Loop thread only.
class ResourceTable {
public:
    ResourceTable() = default;
    ~ResourceTable();
    ResourceTable(const ResourceTable&) = delete;
    ResourceTable& operator=(const ResourceTable&) = delete;

    std::uint64_t add(std::string owner_window, std::shared_ptr<PageResource> resource);
    // The resource, or the page's error text for an id that this window does not hold.
    [[nodiscard]] Result<std::shared_ptr<PageResource>> get(std::uint64_t rid, const std::string& window) const;
    // Takes it out of the table and closes it.
    [[nodiscard]] Result<void> close(std::uint64_t rid, const std::string& window);

    template <class T>
    [[nodiscard]] Result<std::shared_ptr<T>> get_as(std::uint64_t rid, const std::string& window) const {
        auto found = WRENHOLM_TRY_TAKE(get(rid, window));
        auto typed = std::dynamic_pointer_cast<T>(found);
        if (!typed) return fail(unknown_text(rid));
        return typed;
    }

    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] static std::string unknown_text(std::uint64_t rid);

private:
    struct Entry {
        std::string owner;
        std::shared_ptr<PageResource> resource;
    };
    std::map<std::uint64_t, Entry> entries_;
    std::uint64_t next_id_ = 1;
};

}  // namespace wrenholm

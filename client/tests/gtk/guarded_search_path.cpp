#include "gtk/guarded_search_path.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace wrenholm::gtk_test {
namespace {

using GetSearchPath = void (*)(GtkIconTheme*, gchar***, gint*);
using FreeStrings = void (*)(gchar**);

// The functions these stand in front of, from the next library that has them.
template <typename Function>
Function next_definition(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

struct GuardedMapping {
    gchar** array;
    void* base;
    std::size_t length;
};

// The arrays handed out and not yet freed. g_strfreev runs on every thread and far more often than
// the search path is asked for: it takes the lock only while an array is out.
class GuardedArrays {
public:
    // Never destroyed: libraries free string arrays until the very end of the process.
    static GuardedArrays& instance() {
        static auto* arrays = new GuardedArrays;
        return *arrays;
    }

    // A copy of the array (its strings move over) ending right before a page that cannot be read;
    // null when the pages cannot be had.
    gchar** guard(gchar** array, std::size_t count) {
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t bytes = (count + 1) * sizeof(gchar*);
        const std::size_t data_pages = (bytes + page - 1) / page;
        const std::size_t length = (data_pages + 1) * page;
        void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) return nullptr;
        auto* end = static_cast<std::byte*>(base) + data_pages * page;
        if (mprotect(end, page, PROT_NONE) != 0) {
            munmap(base, length);
            return nullptr;
        }
        auto* guarded = reinterpret_cast<gchar**>(end - bytes);
        std::copy_n(array, count + 1, guarded);
        const std::lock_guard lock(lock_);
        mappings_.push_back({guarded, base, length});
        out_.fetch_add(1);
        return guarded;
    }

    // Frees a guarded array and its strings; false for any other array.
    bool release(gchar** array) {
        if (out_.load() == 0) return false;
        GuardedMapping mapping{};
        {
            const std::lock_guard lock(lock_);
            const auto it = std::ranges::find(mappings_, array, &GuardedMapping::array);
            if (it == mappings_.end()) return false;
            mapping = *it;
            mappings_.erase(it);
            out_.fetch_sub(1);
        }
        for (gchar** item = array; *item != nullptr; ++item) g_free(*item);
        munmap(mapping.base, mapping.length);
        return true;
    }

private:
    std::mutex lock_;
    std::vector<GuardedMapping> mappings_;
    std::atomic<int> out_{0};
};

}  // namespace

bool search_path_guard_is_in_place() {
    const auto first_found = [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
    return first_found("gtk_icon_theme_get_search_path") == reinterpret_cast<void*>(&gtk_icon_theme_get_search_path) &&
           first_found("g_strfreev") == reinterpret_cast<void*>(&g_strfreev);
}

}  // namespace wrenholm::gtk_test

extern "C" void gtk_icon_theme_get_search_path(GtkIconTheme* icon_theme, gchar*** path, gint* n_elements) {
    static const auto real = wrenholm::gtk_test::next_definition<wrenholm::gtk_test::GetSearchPath>(
        "gtk_icon_theme_get_search_path");
    gint count = 0;
    real(icon_theme, path, &count);
    if (n_elements != nullptr) *n_elements = count;
    if (path == nullptr || *path == nullptr) return;
    if (gchar** guarded = wrenholm::gtk_test::GuardedArrays::instance().guard(*path, static_cast<std::size_t>(count))) {
        g_free(*path);  // the strings now belong to the guarded copy
        *path = guarded;
    }
}

extern "C" void g_strfreev(gchar** str_array) {
    static const auto real = wrenholm::gtk_test::next_definition<wrenholm::gtk_test::FreeStrings>("g_strfreev");
    if (str_array == nullptr) return;
    if (wrenholm::gtk_test::GuardedArrays::instance().release(str_array)) return;
    real(str_array);
}

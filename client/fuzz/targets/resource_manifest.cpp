// "client-resource-manifest.json": any text is read whole or refused. A document that is read has
// exactly the paths its "files" member names (a path given twice counts once, the later entry
// wins), each with the digest and size the document gives it, and each found again by its request
// path.

#include <set>
#include <string>

#include "base/json.h"
#include "delivery/resource_manifest.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

// The "files" member as a plain reading of the document sees it: the first element of a top-level
// array, or the "files" member of a top-level object.
const Json* files_member(const Json& document) {
    if (document.is_array()) return document.empty() ? nullptr : &document.front();
    if (!document.is_object()) return nullptr;
    const auto found = document.find("files");
    return found == document.end() ? nullptr : &*found;
}

void check_entry(const Json& entry, const Resource& resource) {
    if (entry.is_array()) {
        FUZZ_CHECK(entry.size() >= 2 && entry.size() <= 3);
        FUZZ_CHECK(entry[0].is_string() && entry[0].get<std::string>() == resource.sha256);
        FUZZ_CHECK(entry[1].is_number_unsigned() && entry[1].get<std::uint64_t>() == resource.size);
        return;
    }
    FUZZ_CHECK(entry.is_object());
    FUZZ_CHECK(entry.contains("sha256") && entry["sha256"].is_string());
    FUZZ_CHECK(entry["sha256"].get<std::string>() == resource.sha256);
    FUZZ_CHECK(entry.contains("size") && entry["size"].is_number_unsigned());
    FUZZ_CHECK(entry["size"].get<std::uint64_t>() == resource.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto manifest = parse_resource_manifest(text);
    if (!manifest) return 0;

    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!document.is_discarded());
    const Json* files = files_member(document);
    FUZZ_CHECK(files != nullptr && files->is_object());

    std::set<std::string> named;
    for (const auto& [path, entry] : files->items()) named.insert(path);
    std::set<std::string> read;
    for (const auto& [path, resource] : manifest->files) read.insert(path);
    FUZZ_CHECK(named == read);

    for (const auto& [path, resource] : manifest->files) {
        check_entry(files->at(path), resource);
        if (!path.starts_with('/')) continue;
        const auto found = find_manifest_resource(std::string_view(path).substr(1), *manifest);
        FUZZ_CHECK(found.has_value());
        FUZZ_CHECK(found->sha256 == resource.sha256 && found->size == resource.size && found->url == resource.url);
    }
    return 0;
}

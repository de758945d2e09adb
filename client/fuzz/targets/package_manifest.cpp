// "overlay-manifest.json" and the package path rule. An accepted manifest is written back in a
// form that reads again as the same manifest; a path the rule lets through is the path itself and
// cannot leave the folder it is joined to.

#include "delivery/package_manifest.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

void check_path(std::string_view path) {
    const auto normal = normalize_package_path(path);
    if (!normal) return;
    FUZZ_CHECK(*normal == path);
    FUZZ_CHECK(fuzz::stays_inside(*normal));
    FUZZ_CHECK(normal->find('\0') == std::string::npos);
    FUZZ_CHECK(normal->find('\\') == std::string::npos);
    FUZZ_CHECK(normal->find('%') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_path(text);
    const auto manifest = read_package_manifest(text);
    if (!manifest) return 0;
    const std::string written = write_package_manifest(*manifest);
    const auto again = read_package_manifest(written);
    FUZZ_CHECK(again.has_value() && *again == *manifest);
    FUZZ_CHECK(write_package_manifest(*again) == written);
    for (const auto& file : manifest->files) check_path(file.path);
    for (const auto& path : manifest->deleted) check_path(path);
    return 0;
}

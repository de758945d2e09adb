// "release-source.json" of the embedded front end: any text is read or refused with a message.

#include "delivery/release_manifest.h"
#include "fuzz_support.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto manifest = read_release_manifest(fuzz::as_text(data, size));
    if (!manifest) {
        FUZZ_CHECK(manifest.error().message.starts_with("JSON error: "));
        return 0;
    }
    const auto set = release_set(*manifest);
    FUZZ_CHECK(set.size() <= manifest->files.size());
    for (const auto& file : manifest->files) FUZZ_CHECK(set.contains(file.file));
    return 0;
}

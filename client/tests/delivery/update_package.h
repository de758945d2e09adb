#pragma once

// Overlay packages for the update tests: a ZIP archive with its manifest and files, and its digest.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "delivery/zip_forge.h"
#include "platform/sim/http_client_sim.h"

namespace wrenholm::testing {

struct UpdatePackage {
    std::string bytes;
    std::string sha256;
};

// Files by package path; `deleted` as a JSON array text.
inline UpdatePackage make_update_package(const std::string& version, const std::map<std::string, std::string>& files,
                                         const std::string& deleted = "[]", const std::string& base = "3.0.10") {
    std::vector<ForgedEntry> entries;
    std::string listed;
    for (const auto& [path, content] : files) {
        if (!listed.empty()) listed += ",";
        listed += R"({"path":")" + path + R"(","sha256":")" + sha256_hex(content) + R"("})";
        entries.push_back({.name = path, .content = content, .deflate = true});
    }
    // Members in an order of its own and one more, so that the rewritten manifest differs.
    entries.insert(entries.begin(),
                   ForgedEntry{.name = "overlay-manifest.json",
                               .content = R"({"files":[)" + listed + R"(],"deleted":)" + deleted +
                                          R"(,"note":"built by the tests","base_version":")" + base +
                                          R"(","version":")" + version + R"("})"});
    UpdatePackage package;
    package.bytes = forge_zip(entries);
    package.sha256 = sha256_hex(package.bytes);
    return package;
}

// The simulated server's answer with the body, its stated length if any, in pieces of at most
// `piece` bytes.
inline SimHttpAnswer body_answer(std::string body, std::optional<std::uint64_t> length,
                                 std::size_t piece = 64 * 1024) {
    SimHttpAnswer answer;
    answer.content_length = length;
    answer.body = std::move(body);
    answer.piece = piece;
    return answer;
}

}  // namespace wrenholm::testing

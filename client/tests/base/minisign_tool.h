#pragma once

// Keys and signatures made by the real minisign program, for the tests of signature checks.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/base64.h"
#include "shell/node_runner.h"
#include "temp_dir.h"

namespace wrenholm::test {

inline bool minisign_available() { return testing::program_available("minisign"); }

// One key pair in its own folder (no password), and the means to sign with it.
class MinisignKeyPair {
public:
    // `folder` must exist; the key files are made there under `name`.
    MinisignKeyPair(const std::filesystem::path& folder, const std::string& name)
        : public_file_(folder / (name + ".pub")), secret_file_(folder / (name + ".key")) {
        const std::string command = "minisign -G -W -f -p '" + public_file_.string() + "' -s '" +
                                    secret_file_.string() + "' >/dev/null 2>&1 </dev/null";
        ok_ = std::system(command.c_str()) == 0;
    }

    [[nodiscard]] bool ok() const { return ok_; }
    // The public key file's text (comment line and key line).
    [[nodiscard]] std::string public_key_text() const { return read_text(public_file_); }
    // As the update settings carry it: Base64 of the file's text.
    [[nodiscard]] std::string public_key_base64() const { return base64_encode(public_key_text()); }

    // Signs the file and returns the signature file's text ("" on failure). Legacy: the "Ed" form.
    [[nodiscard]] std::string sign(const std::filesystem::path& file, const std::string& trusted_comment,
                                   bool legacy = false) const {
        const std::filesystem::path signature = file.string() + ".minisig";
        std::filesystem::remove(signature);
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                    secret_file_.string() + "' -m '" + file.string() + "' -x '" +
                                    signature.string() + "' -t '" + trusted_comment +
                                    "' >/dev/null 2>&1 </dev/null";
        if (std::system(command.c_str()) != 0) return "";
        return read_text(signature);
    }

private:
    std::filesystem::path public_file_;
    std::filesystem::path secret_file_;
    bool ok_ = false;
};

}  // namespace wrenholm::test

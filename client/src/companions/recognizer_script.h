#pragma once

#include <string>
#include <string_view>

namespace wrenholm {

// The Windows speech recogniser: a PowerShell script (UTF-8, CRLF line ends) that reads
// {"names", "wav"} as JSON on standard input, recognises simplified-Chinese score commands with
// System.Speech, and prints {"text", "confidence"} or {"error"} as one line of JSON.
[[nodiscard]] std::string_view recognizer_script();

// A script as powershell.exe takes it after -EncodedCommand: its text as UTF-16 little-endian
// without a byte-order mark, then Base64 (standard alphabet, padded).
[[nodiscard]] std::string powershell_encoded_command(std::string_view script_utf8);

}  // namespace wrenholm

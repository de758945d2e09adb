/*
 * Exposes the compiled-in recogniser script and encodes a UTF-8 script as UTF-16LE, then Base64,
 * for -EncodedCommand.
 */
#include "companions/recognizer_script.h"

#include "base/base64.h"
#include "base/utf16.h"
#include "recognizer_script_data.h"

namespace wrenholm {

std::string_view recognizer_script() {
    return {recognizer_script_data::bytes, sizeof recognizer_script_data::bytes};
}

std::string powershell_encoded_command(std::string_view script_utf8) {
    return base64_encode(utf16le_from_utf8(script_utf8));
}

}  // namespace wrenholm

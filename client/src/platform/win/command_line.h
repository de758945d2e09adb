#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wrenholm {

// One argument quoted so that the C runtime's splitting (CommandLineToArgvW) gives it back unchanged:
// quotes only when needed, backslashes doubled only before a quote.
[[nodiscard]] std::wstring quote_argument(std::wstring_view argument);
// The program path and its arguments as one command line for CreateProcessW.
[[nodiscard]] std::wstring command_line(const std::vector<std::wstring>& arguments);

}  // namespace wrenholm

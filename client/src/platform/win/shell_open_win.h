#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// Explorer's one argument that opens a file's folder with the file selected: "/select," and the path
// in quotes. Explorer splits its command line at commas and spaces outside quotes, so the quotes keep
// the whole path one name. Fails for a path that holds a quote or a control character (Windows allows
// neither in a file name), which could otherwise end the quoted name and add arguments of its own.
Result<std::wstring> explorer_select_argument(const std::filesystem::path& file);

// Whether the text starts with a URL scheme of two characters or more and its colon: what ShellExecute
// hands to the scheme's handler, and not a path of a program to run ("C:" is a drive).
[[nodiscard]] bool has_url_scheme(std::string_view text);

// Opens a URL with the handler the user chose for its scheme (ShellExecuteW "open"). A failure's text
// is the shell's result alone, in decimal (32 or less), the number a user reads out to support.
Result<void> open_url_win(const std::string& url);

// Starts a program with a command line of its own, detached: this process neither waits for it nor
// keeps its handles, and the child outlives it.
Result<void> start_detached(const std::filesystem::path& program, std::wstring command_line);

// Explorer from the Windows folder with the file selected.
Result<void> reveal_in_explorer(const std::filesystem::path& file);

// The folder Explorer opens after a download saved without a named file: "Downloads" in the folder the
// environment's USERPROFILE names, "." when it names none.
[[nodiscard]] std::filesystem::path profile_downloads_folder();
// Explorer's one argument that opens a folder: the path in quotes, for the reasons of
// explorer_select_argument, which also refuses the same paths.
Result<std::wstring> explorer_folder_argument(const std::filesystem::path& folder);
// Explorer from the Windows folder, opened on the folder.
Result<void> open_in_explorer(const std::filesystem::path& folder);

}  // namespace wrenholm

#pragma once

namespace wrenholm::gtk_test {

// The GTK test program hands out every icon-theme search path (gtk_icon_theme_get_search_path, called
// from any library in the process) with the array's closing NULL as the last word before a page that
// cannot be read: a caller that reads past the end faults at once instead of reading whatever the heap
// holds next. g_strfreev knows these arrays and gives their pages back.
//
// Whether a call from another library reaches the guarded search path: the program's own definition
// must come first in the process's symbol lookup.
[[nodiscard]] bool search_path_guard_is_in_place();

}  // namespace wrenholm::gtk_test

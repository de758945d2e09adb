cmake_minimum_required(VERSION 3.25)

# Runs the layer check on small source trees, one per case, and fails with every case whose outcome
# differs from what the case expects. Run with
#   cmake -DCHECK=<check_layers.cmake> -DWORK_DIR=<scratch folder> -P check_layers_test.cmake

# Each case: the file, the line it holds, and the words of the check's complaint ("" when it passes).
set(cases
  "shell/paths.cpp|#include <unistd.h>|the core stays free of platform headers"
  "framework/poller.cpp|#include <sys/epoll.h>|the core stays free of platform headers"
  "startup/spawn.cpp|  #  include <spawn.h>|the core stays free of platform headers"
  "context/fs.h|#include <dirent.h>|the core stays free of platform headers"
  "delivery/win.cpp|#include <Windows.h>|the core stays free of platform headers"
  "base/sock.cpp|#include <winsock2.h>|the core stays free of platform headers"
  "companions/wrl.cpp|#include <wrl/client.h>|the core stays free of platform headers"
  "companions/unpack.cpp|#include <zip.h>|which only the delivery layer may use"
  "shell/unpack.cpp|#include <zip.h>|which only the delivery layer may use"
  "platform/posix/unpack.cpp|#include <zip.h>|which only the delivery layer may use"
  "delivery/unpack.cpp|#include <zip.h>|"
  "framework/hash.cpp|#include <openssl/evp.h>|which only the platform adapters may use"
  "base/hash.cpp|#include <openssl/evp.h>|which only the platform adapters may use"
  "base/hash.cpp|#include <sodium.h>|"
  "framework/hash.cpp|#include <sodium.h>|which the framework layer may not use"
  "shell/view.cpp|#include <gtk/gtk.h>|which only the platform adapters may use"
  "delivery/fetch.cpp|#include <curl/curl.h>|which only the platform adapters may use"
  "companions/loop.cpp|#include <glib.h>|which only the platform adapters may use"
  "platform/posix/lock.cpp|#include <unistd.h>|"
  "platform/gtk/view.cpp|#include <gtk/gtk.h>|"
  "linux_client.cpp|#include <sys/stat.h>|"
  "shell/text.cpp|#include <string_view>|"
  "shell/menu.cpp|#include \"delivery/overlay.h\"|but the shell layer may only use"
  "companions/pet.cpp|#include \"delivery/overlay.h\"|but the companions layer may only use"
  "startup/setup.cpp|#include \"delivery/overlay.h\"|"
  "framework/app.cpp|#include \"platform/gtk/desktop_gtk.h\"|but the framework layer may only use"
  # Only what a layer's row allows passes: a header of no folder is the program's unless the build
  # makes it, and a system header is the C++ library's or of a library the layer may use.
  "base/x.cpp|#include \"linux_client.h\"|but the base layer may only use"
  "base/x.cpp|#include \"windows.h\"|but the base layer may only use"
  "base/x.cpp|#include <winhttp.h>|the core stays free of platform headers"
  "base/x.cpp|#include <unknwn.h>|the core stays free of platform headers"
  "base/x.cpp|#include <regex.h>|the core stays free of platform headers"
  "base/x.cpp|#include <jsc/jsc.h>|which only the platform adapters may use"
  "base/x.cpp|#include <boost/regex.hpp>|which is neither of the C++ library nor of a library the base layer may use"
  "base/x.cpp|#include <regex>|"
  "base/x.cpp|#include <nlohmann/json.hpp>|"
  "framework/x.cpp|#include <nlohmann/json.hpp>|which the framework layer may not use"
  "shell/x.cpp|#include \"build_settings.h\"|"
  "context/x.cpp|#include \"bridge_scripts_data.h\"|"
  "framework/x.cpp|#include \"bridge_scripts_data.h\"|but the framework layer may only use"
  "main.cpp|#include \"frontend_assets.h\"|"
  "context/x.cpp|#include <brotli/decode.h>|"
  "delivery/x.cpp|#include <zlib.h>|"
  "shell/x.cpp|#include <zlib.h>|which the shell layer may not use"
  "platform/sim/x.cpp|#include <regex.h>|the core stays free of platform headers"
  "platform/win/x.cpp|#include <WinHTTP.h>|"
  "platform/win/x.cpp|#include <unknwn.h>|"
  "platform/win/x.cpp|#include <unistd.h>|which the platform_win layer may not use"
  "platform/gtk/x.cpp|#include <jsc/jsc.h>|"
  "platform/net/x.cpp|#include <gtk/gtk.h>|which the platform_net layer may not use"
  "main_win.cpp|#include <objbase.h>|"
  # No include climbs with "..": through a folder the layer may use it would reach any other.
  "base/x.cpp|#include \"base/../platform/gtk/window_gtk.h\"|through \"..\""
  "base/x.cpp|#include \"base/../base/json.h\"|through \"..\""
  "base/x.cpp|#include <nlohmann/../../platform/gtk/window_gtk.h>|through \"..\""
  "platform/gtk/x.cpp|#include \"platform/posix/../win/file_system_win.h\"|through \"..\""
  "main.cpp|#include \"../tests/temp_dir.h\"|through \"..\""
  "main.cpp|#include \"..\\tests\\temp_dir.h\"|through \"..\""
  "base/x.cpp|#include \"base/..json.h\"|"
  # Every file is read, whatever its name says it is: a fragment may be included under any name.
  "base/x.def|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/fragment|#include <unistd.h>|the core stays free of platform headers"
  "base/x.hpp|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.hh|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.inc|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.ipp|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.tpp|#include \"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.inl|#include <unistd.h>|the core stays free of platform headers"
  "shell/x.cc|#include \"delivery/overlay.h\"|but the shell layer may only use"
  "shell/x.cxx|#include \"delivery/overlay.h\"|but the shell layer may only use"
  "shell/x.c|#include <gtk/gtk.h>|which only the platform adapters may use"
  "shell/X.HPP|#include \"delivery/overlay.h\"|but the shell layer may only use"
  "shell/x.cppm|#include \"delivery/overlay.h\"|but the shell layer may only use"
  # An include is read as the compiler reads it: a line ending in a backslash joined to the next (blanks
  # after the backslash too), "%:" for "#", comments between the parts, and every directive that includes.
  "base/x.cpp|#include \\\n\"platform/gtk/window_gtk.h\"|but the base layer may only use"
  "base/x.cpp|#inc\\\nlude <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|# \\  \r\n  include <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|%:include <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|#/* a */include/* b */<unistd.h>|the core stays free of platform headers"
  "base/x.cpp|/* a */ # /* b */ include <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|/* a\n   b */ #include <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|#include_next <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|#import <unistd.h>|the core stays free of platform headers"
  "base/x.cpp|#include \\\n<string>|"
  "base/x.cpp|#define SHOWN 1 \\\n#include <unistd.h>|"
  "base/x.cpp|// #include <unistd.h>|"
  "base/x.cpp|#define HASH_INCLUDE \"#include <unistd.h>\"|"
  # A file named through a macro depends on the definitions in force, which no text check follows; nor
  # does it step over a comment with a "*" of its own or one across lines.
  "base/x.cpp|#define HEADER <unistd.h>\n#include HEADER|names through a macro"
  "base/x.cpp|#include WRENHOLM_HEADER(x)|names through a macro"
  "base/x.cpp|#/* a*b */include <unistd.h>|in a form the check cannot read"
  "base/x.cpp|#include /* a\n */ <string>|in a form the check cannot read"
  # A file lies in the folder of a layer (or at the top, the program's); any other folder is refused.
  "platform/foo/x.cpp|#include <string>|its folder platform/foo belongs to no layer"
  "platform/x.h|#include <string>|its folder platform belongs to no layer"
  "tools/x.cpp|#include \"platform/gtk/window_gtk.h\"|its folder tools belongs to no layer"
  "Base/x.cpp|#include <string>|its folder Base belongs to no layer"
  "framework/updater/x.cpp|#include \"base/json.h\"|"
  "speech_standin/x.cpp|#include <unistd.h>|"
  "speech_standin/x.cpp|#include \"base/json.h\"|"
  "speech_standin/x.cpp|#include \"delivery/overlay.h\"|but the speech_standin layer may only use"
  "speech_standin/x.cpp|#include <gtk/gtk.h>|which only the platform adapters may use"
  "speech_standin/x.cpp|#include <windows.h>|which the speech_standin layer may not use"
)

set(failures "")
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 line)
  list(LENGTH fields count)
  set(expected "")
  if(count GREATER 2)
    list(GET fields 2 expected)
  endif()
  math(EXPR index "${index} + 1")
  set(tree ${WORK_DIR}/case${index})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/src/${file} "${line}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree}/src -DSTAMP=${tree}/stamp -P ${CHECK}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps the complaint's lines.
  string(REGEX REPLACE "[ \t\r\n]+" " " output "${output}")
  if(expected STREQUAL "")
    if(NOT result EQUAL 0 OR NOT EXISTS ${tree}/stamp)
      string(APPEND failures "${file} with '${line}' should pass, but the check said:\n${output}\n")
    endif()
  else()
    string(FIND "${output}" "${file}: " named)
    string(FIND "${output}" "${expected}" said)
    if(result EQUAL 0 OR EXISTS ${tree}/stamp OR named EQUAL -1 OR said EQUAL -1)
      string(APPEND failures "${file} with '${line}' should fail with '${expected}', but the check said:\n${output}\n")
    endif()
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()

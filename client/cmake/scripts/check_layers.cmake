cmake_minimum_required(VERSION 3.25)

# Build-time check of the layers: every file of client/src, whatever its name (source_files.cmake),
# lies in a folder of a layer, every quoted include names a folder its own layer may use, every system
# include is one its layer may use: the C++ library, and the libraries the layer's row of the layer
# table in ARCHITECTURE.md names, and no include climbs with "..", which would reach any folder through
# one the layer may use. An include is read as the compiler reads it: lines ending in a backslash are
# joined first, "%:" counts as "#", comments may stand between the parts, and #include_next and
# #import include too. An include that names its file through a macro fails: which file a macro names
# depends on the definitions in force, and a text check cannot follow them. Run with
#   cmake -DSOURCE_DIR=<client/src> -DSTAMP=<file> -P check_layers.cmake
# It fails the build with every offending line; on success it touches the stamp.

include(${CMAKE_CURRENT_LIST_DIR}/source_files.cmake)

# What each layer may include (its own folder first). "program" is the top folder of client/src.
set(allowed_base "base")
set(allowed_framework "base;framework")
set(allowed_context "base;framework;context")
set(allowed_shell "base;framework;context;shell")
set(allowed_delivery "base;framework;context;shell;delivery")
set(allowed_companions "base;framework;context;shell;companions")
set(allowed_startup "base;framework;context;shell;delivery;companions;startup")
set(allowed_platform_sim "base;framework;platform/sim")
set(allowed_platform_posix "base;framework;platform/posix")
set(allowed_platform_gtk "base;framework;platform/gtk;platform/posix")
set(allowed_platform_net "base;framework;platform/net")
set(allowed_platform_win "base;framework;platform/win")
set(allowed_program "base;framework;context;shell;delivery;companions;startup;platform/sim;platform/posix;platform/gtk;platform/net;platform/win;program")
# The stand-in speech recogniser, a program of its own that links base alone.
set(allowed_speech_standin "base;speech_standin")

# A quoted include without a folder is a header the build generates, counted as part of the folder
# named here, or else one of the program's own (the top folder).
set(generated_build_settings.h "base")
set(generated_bridge_scripts_data.h "context")
set(generated_recognizer_script_data.h "companions")
set(generated_frontend_assets.h "program")

# The libraries each layer may include besides the C++ library; the program may include anything.
set(libraries_base "nlohmann;sodium")
set(libraries_framework "")
set(libraries_context "brotli")
set(libraries_shell "")
set(libraries_delivery "libzip;zlib")
set(libraries_companions "")
set(libraries_startup "")
set(libraries_platform_sim "")
set(libraries_platform_posix "posix")
set(libraries_platform_gtk "posix;gtk;openssl")
set(libraries_platform_net "curl")
set(libraries_platform_win "windows")
set(libraries_speech_standin "posix")

# The headers of each library (names compared in lower case: Windows headers go by any case).
set(headers_nlohmann "^nlohmann/")
set(headers_sodium "^sodium([/.])")
set(headers_brotli "^brotli/")
set(headers_libzip "^zip(conf)?\\.h$")
set(headers_zlib "^z(lib|conf)\\.h$")
set(headers_gtk "^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|gmodule|libsoup|webkit2|webkit|jsc|javascriptcore|libayatana-appindicator|cairo|pango|harfbuzz|atk|x11)([-/.])")
set(headers_openssl "^openssl/")
set(headers_curl "^curl/")
set(headers_posix
    "^(unistd|fcntl|dirent|pthread|signal|poll|spawn|termios|dlfcn|netdb|pwd|grp|sched|syslog|ifaddrs|semaphore|mqueue|aio|glob|fnmatch|regex|libgen|wordexp|utime|ftw|langinfo|iconv|err|paths|execinfo|features|malloc|stdlib|stdio|string|strings|errno|limits|stdint|inttypes|time|locale|wchar|ctype|assert|math|stddef|stdarg|setjmp)\\.h$|^(sys|netinet|arpa|net|linux|bits)/")
set(headers_windows
    "^(windows|windowsx|winbase|winuser|wingdi|winreg|winnls|winerror|winnt|windef|winhttp|wininet|winsock2|ws2tcpip|iphlpapi|unknwn|objbase|objidl|oleidl|ole2|oleauto|combaseapi|propidl|propkey|propvarutil|shellapi|shellscalingapi|shlobj|shlobj_core|shobjidl|shobjidl_core|shlwapi|shtypes|knownfolders|commctrl|commdlg|dwmapi|uxtheme|wincrypt|bcrypt|ncrypt|sddl|aclapi|accctrl|securitybaseapi|userenv|wtsapi32|tlhelp32|psapi|processthreadsapi|synchapi|handleapi|fileapi|libloaderapi|sysinfoapi|versionhelpers|winternl|ntstatus|strsafe|pathcch|restartmanager|dbghelp|winsvc|lmcons|mmsystem|mmdeviceapi|audioclient|gdiplus|webview2|webview2environmentoptions)\\.h$|^wrl[/.]")

# The C++ standard library, by its own names (a C header goes by its <c...> name).
set(cxx_library_headers
    algorithm any array atomic barrier bit bitset charconv chrono compare complex concepts
    condition_variable coroutine deque exception execution expected filesystem flat_map flat_set format
    forward_list fstream functional future generator initializer_list iomanip ios iosfwd iostream istream
    iterator latch limits list locale map mdspan memory memory_resource mutex new numbers numeric optional
    ostream print queue random ranges ratio regex scoped_allocator semaphore set shared_mutex source_location
    span spanstream sstream stack stacktrace stdexcept stdfloat stop_token streambuf string string_view
    syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set utility
    valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
    cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)

# Who may use a library, for the complaint about a layer that may not.
set(users_libzip "which only the delivery layer may use")
set(users_gtk "which only the platform adapters may use")
set(users_openssl "${users_gtk}")
set(users_curl "${users_gtk}")
set(all_libraries "nlohmann;sodium;brotli;libzip;zlib;gtk;openssl;curl;posix;windows")
set(core_layers "base;framework;context;shell;delivery;companions;startup")

# Lines that hold a directive: a "#" (or its digraph "%:") first on the line, after blanks and comments of
# one line; a comment that ends on the line may stand before it too, whatever came earlier.
string(ASCII 11 vertical_tab)
string(ASCII 12 form_feed)
set(blank "[ \t\r${vertical_tab}${form_feed}]")
set(one_line_comment "/\\*[^*\n]*\\*+/")
set(directive_start "^\n([^\n]*\\*/)?(${blank}|${one_line_comment})*(#|%:)")

# wrenholm_included_names(<variable> <file>)
# Sets <variable> to what each include of the file names, as written: "dir/name.h" or <name>, or "?"
# for an include whose name is not written out (a macro) or stands after a comment the check cannot
# step over (one with a "*" in it, or one across lines).
function(wrenholm_included_names variable file)
  file(READ "${file}" text)
  # The compiler joins a line that ends in a backslash (blanks after it too) to the next before it
  # reads a directive. Semicolons and brackets would split or join CMake's list items; no header name
  # holds one.
  string(REGEX REPLACE "\\\\[ \t]*\r?\n" "" text "${text}")
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REGEX MATCHALL "\n[^\n]*(#|%:)[^\n]*" candidates "\n${text}")
  set(names "")
  foreach(line IN LISTS candidates)
    if(NOT line MATCHES "${directive_start}")
      continue()
    endif()
    string(REGEX REPLACE "${directive_start}(${blank}|${one_line_comment})*" "" directive "${line}")
    if(directive MATCHES "^/\\*")
      # A comment between "#" and the directive's name that the check cannot step over.
      list(APPEND names "?")
    elseif(directive MATCHES "^(include_next|include|import)([^A-Za-z0-9_].*)?$")
      set(operand "${CMAKE_MATCH_2}")
      if(operand MATCHES "^(${blank}|${one_line_comment})*(.*)$")
        set(operand "${CMAKE_MATCH_2}")
      endif()
      if(operand MATCHES "^(\"[^\"\n]+\"|<[^>\n]+>)")
        list(APPEND names "${CMAKE_MATCH_1}")
      else()
        list(APPEND names "?")
      endif()
    endif()
  endforeach()
  set(${variable} "${names}" PARENT_SCOPE)
endfunction()

wrenholm_source_files(sources ${SOURCE_DIR} RELATIVE)
set(problems "")
foreach(source IN LISTS sources)
  # A file of the top folder is the program's; any other lies in the folder of a layer, or is refused:
  # a folder of no layer would have every right.
  if(source MATCHES "^platform/(sim|posix|gtk|net|win)/")
    string(REGEX REPLACE "^platform/([a-z]+)/.*" "platform_\\1" layer "${source}")
  elseif(source MATCHES "^(base|framework|context|shell|delivery|companions|startup|speech_standin)/")
    string(REGEX REPLACE "/.*" "" layer "${source}")
  elseif(NOT source MATCHES "/")
    set(layer "program")
  else()
    string(REGEX REPLACE "^(platform/[^/]+|[^/]+)/.*" "\\1" folder "${source}")
    string(APPEND problems "${source}: its folder ${folder} belongs to no layer; a new folder needs a row of its own in the layer check\n")
    continue()
  endif()
  set(allowed "${allowed_${layer}}")
  wrenholm_included_names(named_files ${SOURCE_DIR}/${source})
  foreach(named IN LISTS named_files)
    if(named STREQUAL "?")
      string(APPEND problems "${source}: includes a file it names through a macro, or in a form the check cannot read; an include names its file in quotes or angle brackets\n")
    elseif(named MATCHES "[\"</\\]\\.\\.[\">/\\]")
      string(APPEND problems "${source}: includes ${named} through \"..\"; an include names its folder from the top of client/src\n")
    elseif(named MATCHES "^\"([^\"]+)\"$")
      set(target "${CMAKE_MATCH_1}")
      if(target MATCHES "^platform/[a-z]+/")
        string(REGEX REPLACE "^(platform/[a-z]+)/.*" "\\1" target_folder "${target}")
      elseif(target MATCHES "/")
        string(REGEX REPLACE "/.*" "" target_folder "${target}")
      elseif(DEFINED generated_${target})
        set(target_folder "${generated_${target}}")
      else()
        set(target_folder "program")
      endif()
      if(NOT target_folder IN_LIST allowed)
        string(APPEND problems "${source}: includes \"${target}\", but the ${layer} layer may only use ${allowed}\n")
      endif()
    elseif(named MATCHES "^<([^>]+)>$")
      set(target "${CMAKE_MATCH_1}")
      if(layer STREQUAL "program" OR target IN_LIST cxx_library_headers)
        continue()
      endif()
      string(TOLOWER "${target}" lower_target)
      set(owner "")
      foreach(library IN LISTS all_libraries)
        if(lower_target MATCHES "${headers_${library}}")
          set(owner "${library}")
          break()
        endif()
      endforeach()
      if(owner STREQUAL "")
        string(APPEND problems "${source}: includes <${target}>, which is neither of the C++ library nor of a library the ${layer} layer may use (${libraries_${layer}})\n")
      elseif(NOT owner IN_LIST libraries_${layer})
        if((owner STREQUAL "posix" OR owner STREQUAL "windows") AND (layer IN_LIST core_layers OR layer STREQUAL "platform_sim"))
          string(APPEND problems "${source}: includes <${target}>; the core stays free of platform headers\n")
        elseif(DEFINED users_${owner} AND (owner STREQUAL "libzip" OR NOT layer MATCHES "^platform_"))
          string(APPEND problems "${source}: includes <${target}>, ${users_${owner}}\n")
        else()
          string(APPEND problems "${source}: includes <${target}> (${owner}), which the ${layer} layer may not use\n")
        endif()
      endif()
    endif()
  endforeach()
endforeach()

if(NOT problems STREQUAL "")
  message(FATAL_ERROR "Layer check failed:\n${problems}")
endif()
file(TOUCH ${STAMP})

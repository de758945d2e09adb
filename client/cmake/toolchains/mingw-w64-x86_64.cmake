# Cross build for 64-bit Windows with Debian's mingw-w64 GCC (posix threads: std::thread and
# std::mutex need them). Programs are linked statically, so they run without MinGW's DLLs beside
# them. scripts/windows-deps builds the libraries into prefixes of their own and names them in
# WRENHOLM_WINDOWS_PREFIXES; find_package and pkg-config look there and in the toolchain's own
# folder, never in the build host's /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(wrenholm_mingw x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${wrenholm_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${wrenholm_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${wrenholm_mingw}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests and try_compile re-read this file; they need the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRENHOLM_WINDOWS_PREFIXES)
set(CMAKE_FIND_ROOT_PATH /usr/${wrenholm_mingw} ${WRENHOLM_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(wrenholm_pkg_config_dirs /usr/${wrenholm_mingw}/lib/pkgconfig)
foreach(prefix IN LISTS WRENHOLM_WINDOWS_PREFIXES)
  list(APPEND wrenholm_pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" wrenholm_pkg_config_dirs "${wrenholm_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${wrenholm_pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# Tests run under Wine (Debian keeps its wine64 outside PATH).
find_program(WRENHOLM_WINE wine64 PATHS /usr/lib/wine)
if(WRENHOLM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WRENHOLM_WINE})
endif()

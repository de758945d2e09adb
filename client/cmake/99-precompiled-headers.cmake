# Precompiled headers: the C++ library, nlohmann JSON and GoogleTest are parsed again in every
# translation unit, which is most of what a unit costs to compile in an unoptimised tree (the
# sanitizer tree). Each library and test program below gets one precompiled header of what nearly all
# its files include.
#
# On by default only in Debug trees without ccache. With optimisation, compiling is mostly the
# optimiser, and GCC 12 then inlines differently behind a precompiled header and warns falsely about
# std::string's copies (-Warray-bounds). ccache only caches such units with extra settings of its own
# (sloppiness pch_defines,time_macros), and a tree without them also shows a forgotten include that
# the precompiled header would cover up.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(wrenholm_pch_default ON)
else()
  set(wrenholm_pch_default OFF)
endif()
option(WRENHOLM_PCH "Precompile the common headers of the core libraries and the test programs" ${wrenholm_pch_default})
if(NOT WRENHOLM_PCH)
  return()
endif()

set(wrenholm_pch_common
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <span> <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)
set(wrenholm_pch_test ${wrenholm_pch_common} <fstream> <thread> <gtest/gtest.h>)

# The Win32 adapter and its tests stay out: their sources set Windows' macros before the first
# system header, which a header included ahead of them would undo.
set(wrenholm_pch_libraries
  wrenholm_base wrenholm_framework wrenholm_context wrenholm_shell wrenholm_delivery wrenholm_companions
  wrenholm_startup wrenholm_platform_sim wrenholm_platform_posix wrenholm_platform_net wrenholm_platform_gtk)
set(wrenholm_pch_test_programs wrenholm_tests wrenholm_gtk_tests wrenholm_smoke_tests)

function(wrenholm_precompile target)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  foreach(header IN LISTS ARGN)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

foreach(target IN LISTS wrenholm_pch_libraries)
  wrenholm_precompile(${target} ${wrenholm_pch_common})
endforeach()
foreach(target IN LISTS wrenholm_pch_test_programs)
  wrenholm_precompile(${target} ${wrenholm_pch_test})
endforeach()

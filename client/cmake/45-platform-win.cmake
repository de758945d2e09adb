# The Win32 adapters, built in the Windows tree only; their hand-over text alone in every tree.

# The single-instance window's hand-over text is text alone, in a library of its own that every tree
# builds, so that its fuzz target runs on the Linux fuzzing host (client/cmake/70-fuzz.cmake).
set(wrenholm_win_handover_text_source ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win/handover_text.cpp)
add_library(wrenholm_win_handover_text STATIC ${wrenholm_win_handover_text_source})
target_include_directories(wrenholm_win_handover_text PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)

if(NOT WIN32)
  return()
endif()
file(GLOB_RECURSE wrenholm_win_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win/*.cpp)
list(REMOVE_ITEM wrenholm_win_sources ${wrenholm_win_handover_text_source})
add_library(wrenholm_platform_win STATIC ${wrenholm_win_sources})
target_include_directories(wrenholm_platform_win PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src ${WRENHOLM_GENERATED_DIR})
# Unicode Win32 names throughout; the adapters call the W functions by name, the macros must agree.
target_compile_definitions(wrenholm_platform_win PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(wrenholm_platform_win PUBLIC wrenholm_framework wrenholm_win_handover_text winhttp user32 shell32
                      shlwapi shcore ole32 uuid wrenholm_webview2_sdk)

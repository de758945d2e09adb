# The Windows program: the core on the Win32 adapters, a GUI program (no console window) with its
# icon and manifest compiled in by the toolchain's windres. Linked statically (the toolchain's
# -static); only WebView2's loader is a DLL, copied beside it (44-webview2-sdk.cmake).
if(NOT WIN32)
  return()
endif()
enable_language(RC)
add_library(wrenholm_windows_client STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/windows_client.cpp)
target_include_directories(wrenholm_windows_client PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(wrenholm_windows_client PUBLIC wrenholm_core wrenholm_platform_win)

set(WRENHOLM_LAUNCHER_ICON ${CMAKE_CURRENT_SOURCE_DIR}/icons/icon.ico)
set(WRENHOLM_LAUNCHER_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/wrenholm-launcher.manifest)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/wrenholm-launcher.manifest.in ${WRENHOLM_LAUNCHER_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/wrenholm-launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/wrenholm-launcher.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/wrenholm-launcher.rc PROPERTIES
  OBJECT_DEPENDS "${WRENHOLM_LAUNCHER_ICON};${WRENHOLM_LAUNCHER_MANIFEST}")

add_executable(wrenholm-launcher WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/src/main_win.cpp
               ${CMAKE_CURRENT_BINARY_DIR}/wrenholm-launcher.rc)
# wWinMain: the UTF-16 entry.
target_link_options(wrenholm-launcher PRIVATE -municode)
target_link_libraries(wrenholm-launcher PRIVATE wrenholm_windows_client wrenholm_frontend_assets)

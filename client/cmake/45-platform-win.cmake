# The Win32 adapters, built in the Windows tree only.
if(NOT WIN32)
  return()
endif()
wrenholm_layer(wrenholm_platform_win DIRS platform/win PUBLIC wrenholm_framework)
# Unicode Win32 names throughout; the adapters call the W functions by name, the macros must agree.
target_compile_definitions(wrenholm_platform_win PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(wrenholm_platform_win PUBLIC winhttp user32 shell32 shlwapi shcore ole32 uuid wrenholm_webview2_sdk)

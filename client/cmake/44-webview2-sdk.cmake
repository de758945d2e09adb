# The WebView2 SDK, Windows tree only: restored from NuGet into the build tree at configure time and
# never kept in the repository. Its header includes "EventToken.h", which mingw-w64 ships in lower
# case, so a shim folder in the build tree names it. The loader is a DLL copied beside the programs
# and loaded at run time: the package's static loader is an MSVC library.
if(NOT WIN32)
  return()
endif()

set(WRENHOLM_WEBVIEW2_VERSION "1.0.3719.77" CACHE STRING "Version of the NuGet package Microsoft.Web.WebView2")
set(webview2_restore_dir ${CMAKE_BINARY_DIR}/webview2-sdk)
set(webview2_package ${webview2_restore_dir}/nuget/microsoft.web.webview2/${WRENHOLM_WEBVIEW2_VERSION})
set(WRENHOLM_WEBVIEW2_INCLUDE ${webview2_package}/build/native/include)
set(WRENHOLM_WEBVIEW2_LOADER ${webview2_package}/build/native/x64/WebView2Loader.dll)

if(NOT EXISTS ${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h OR NOT EXISTS ${WRENHOLM_WEBVIEW2_LOADER})
  find_program(WRENHOLM_DOTNET dotnet)
  if(NOT WRENHOLM_DOTNET)
    message(FATAL_ERROR "The Windows build needs the WebView2 SDK from NuGet and restores it with dotnet, "
                        "which was not found. Install the .NET SDK (dotnet on PATH) and configure again.")
  endif()
  # The project only carries the reference; it targets the installed SDK's own framework.
  execute_process(COMMAND ${WRENHOLM_DOTNET} --version OUTPUT_VARIABLE dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9]+" dotnet_major "${dotnet_version}")
  if(NOT dotnet_major)
    message(FATAL_ERROR "dotnet --version printed no version (\"${dotnet_version}\"); the WebView2 SDK cannot be restored")
  endif()
  set(WRENHOLM_DOTNET_FRAMEWORK "net${dotnet_major}.0")
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/webview2/fetch.csproj.in ${webview2_restore_dir}/fetch.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WRENHOLM_WEBVIEW2_VERSION} from NuGet")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
            ${WRENHOLM_DOTNET} restore ${webview2_restore_dir}/fetch.csproj --packages ${webview2_restore_dir}/nuget
    RESULT_VARIABLE webview2_restore_result
    OUTPUT_VARIABLE webview2_restore_output
    ERROR_VARIABLE webview2_restore_output)
  if(NOT webview2_restore_result EQUAL 0 OR NOT EXISTS ${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h
     OR NOT EXISTS ${WRENHOLM_WEBVIEW2_LOADER})
    message(FATAL_ERROR "The Windows build needs the NuGet package Microsoft.Web.WebView2 "
                        "${WRENHOLM_WEBVIEW2_VERSION}, and dotnet restore could not fetch it:\n${webview2_restore_output}")
  endif()
endif()

file(WRITE ${webview2_restore_dir}/shim/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
add_library(wrenholm_webview2_sdk INTERFACE)
target_include_directories(wrenholm_webview2_sdk SYSTEM INTERFACE ${webview2_restore_dir}/shim ${WRENHOLM_WEBVIEW2_INCLUDE})
# Beside every program of this folder, where the adapter loads it from.
file(COPY ${WRENHOLM_WEBVIEW2_LOADER} DESTINATION ${CMAKE_CURRENT_BINARY_DIR})

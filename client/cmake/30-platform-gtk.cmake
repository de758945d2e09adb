# The Linux desktop adapter: GTK 3, WebKitGTK 4.1 (X11) and the StatusNotifierItem tray.
pkg_check_modules(WRENHOLM_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 ayatana-appindicator3-0.1)
# Xlib for what GDK only knows once its events are handled: whether a window is mapped now.
pkg_check_modules(WRENHOLM_X11 REQUIRED IMPORTED_TARGET x11)

# The proxy's judge of a connection's first request head is text alone, in a library of its own, so that
# its fuzz target links it without GTK (client/cmake/70-fuzz.cmake).
set(wrenholm_proxy_head_source ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/gtk/proxy_head.cpp)
add_library(wrenholm_proxy_head STATIC ${wrenholm_proxy_head_source})
target_include_directories(wrenholm_proxy_head PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(wrenholm_proxy_head PRIVATE OpenSSL::Crypto)

file(GLOB_RECURSE wrenholm_gtk_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/gtk/*.cpp)
list(REMOVE_ITEM wrenholm_gtk_sources ${wrenholm_proxy_head_source})
add_library(wrenholm_platform_gtk STATIC ${wrenholm_gtk_sources})
target_include_directories(wrenholm_platform_gtk PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src ${WRENHOLM_GENERATED_DIR})
target_link_libraries(wrenholm_platform_gtk PUBLIC wrenholm_framework wrenholm_platform_posix wrenholm_proxy_head
                      PRIVATE PkgConfig::WRENHOLM_GTK PkgConfig::WRENHOLM_X11 OpenSSL::Crypto)

# Smoke tests of the adapter against a real X server. The program starts its own Xvfb (and a private
# D-Bus session bus) when DISPLAY is unset, so CTest runs it as one test: one display, one GTK.
find_package(GTest REQUIRED)
file(GLOB wrenholm_gtk_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/*.cpp)
add_executable(wrenholm_gtk_tests ${wrenholm_gtk_test_sources})
target_include_directories(wrenholm_gtk_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(wrenholm_gtk_tests PRIVATE WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The loopback proxy's tests stand in for the hosts with certificates of the network tests' test CA.
# XTest gives the menu's tests a user's pointer and keyboard, stamped by the X server as a hand's are.
pkg_check_modules(WRENHOLM_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(wrenholm_gtk_tests PRIVATE wrenholm_tls_test_server wrenholm_platform_gtk wrenholm_platform_sim wrenholm_companions PkgConfig::WRENHOLM_GTK PkgConfig::WRENHOLM_X11 PkgConfig::WRENHOLM_XTST OpenSSL::SSL GTest::gtest)
add_test(NAME wrenholm_gtk_tests COMMAND wrenholm_gtk_tests)
# The TIMEOUT only catches a suite that hangs: sanitized, it took three minutes on a loaded eight-core
# machine, a two-core one takes longer, and every wait in it ends at its event.
set_tests_properties(wrenholm_gtk_tests PROPERTIES COST 200 TIMEOUT 1800 RESOURCE_LOCK wrenholm_gtk_tests_folder LABELS engine
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")
# The window tests again under a window manager (openbox), which places a window it maps on its own
# unless told where, frames it, moves it about while it maps, and minimises it when asked. One is left
# out there: a window hidden at once after it is first shown, while openbox is taking it, now and then
# stays unmapped when it is shown again.
# Under the sanitizers the contract's hide-and-show case now and then still sees one passing place,
# (0,0), reported while openbox maps the window again; it runs under openbox in the normal tree.
set(wrenholm_openbox_left_out WindowGtkTest.AWindowPlacedWhileHiddenIsShownWhereItWasPlaced)
if(WRENHOLM_SANITIZE)
  string(APPEND wrenholm_openbox_left_out ":DesktopContract/Gtk.AWindowHiddenAndShownAgainComesBackWhereItWas")
endif()
add_test(NAME wrenholm_gtk_tests_openbox COMMAND wrenholm_gtk_tests
  --gtest_filter=WindowGtk*:DesktopContract*:-${wrenholm_openbox_left_out})
set_tests_properties(wrenholm_gtk_tests_openbox PROPERTIES COST 50 TIMEOUT 600 RESOURCE_LOCK wrenholm_gtk_tests_folder LABELS engine
  ENVIRONMENT "WRENHOLM_GTK_TEST_WM=openbox;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")

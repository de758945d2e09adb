# The program: the core on the Linux desktop adapter. The program layer (run_linux_client) is a
# library of its own, so that a second program can run the same code with another front end.
add_library(wrenholm_linux_client STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/linux_client.cpp)
target_include_directories(wrenholm_linux_client PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(wrenholm_linux_client PUBLIC wrenholm_core wrenholm_platform_gtk wrenholm_platform_posix wrenholm_platform_net
                      PRIVATE PkgConfig::WRENHOLM_GTK)

# The shipped program, with the front end of frontend-online linked in.
add_executable(wrenholm-launcher ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(wrenholm-launcher PRIVATE wrenholm_linux_client wrenholm_frontend_assets)

# The program: the core on the Linux desktop adapter, with the shipped front end linked in.
add_executable(wrenholm-launcher ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(wrenholm-launcher PRIVATE wrenholm_core wrenholm_platform_gtk wrenholm_platform_posix
                      wrenholm_frontend_assets)

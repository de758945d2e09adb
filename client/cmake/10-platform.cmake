# Platform adapters. The simulated desktop and the POSIX pieces need nothing beyond the core;
# the GTK adapter and the network client are built where their libraries are installed.
wrenholm_layer(wrenholm_platform_sim DIRS platform/sim PUBLIC wrenholm_framework)
if(NOT WIN32)
  wrenholm_layer(wrenholm_platform_posix DIRS platform/posix PUBLIC wrenholm_framework)
endif()

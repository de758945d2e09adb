# Fuzz targets: one program per reader of outside input (client/fuzz/targets/NAME.cpp), each with
# its seed inputs in client/fuzz/corpus/NAME/ (written out for the build into fuzz/seeds/NAME/ of the
# build tree). Adding a reader takes one file and one folder (and, for a reader outside the core and
# the POSIX adapter, its library named below).
#
# Two ways to build them:
#  - WRENHOLM_FUZZ (scripts/fuzz): linked with libFuzzer's engine and coverage-instrumented, to
#    search for new inputs. The engine comes from LLVM 14's runtime, but the code is compiled by GCC:
#    clang 14 cannot compile libstdc++'s <expected>, which the whole client is written against. GCC
#    instruments with -fsanitize-coverage=trace-pc, which that libFuzzer no longer accepts, so its own
#    handler is weakened in a private copy of the archive and fuzz/coverage_bridge.cpp maps each
#    covered block onto the engine's 8-bit counters instead.
#  - WRENHOLM_FUZZ_REPLAY (on in the sanitizer tree): a small main feeds every file of the target's
#    corpus once, as one CTest entry per target, so that an input that once failed stays mended.
option(WRENHOLM_FUZZ "Build the fuzz targets on libFuzzer's engine (scripts/fuzz)" OFF)
option(WRENHOLM_FUZZ_REPLAY "Build the fuzz targets with a corpus replay main and test each corpus" ${WRENHOLM_SANITIZE})

if(NOT WRENHOLM_FUZZ AND NOT WRENHOLM_FUZZ_REPLAY)
  return()
endif()
if(WRENHOLM_FUZZ AND NOT WRENHOLM_SANITIZE)
  message(FATAL_ERROR "WRENHOLM_FUZZ needs WRENHOLM_SANITIZE: a finding is only useful with its report")
endif()

set(wrenholm_fuzz_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

# What every target may use: the core, the simulated and POSIX adapters, the test fixtures' ZIP forge.
add_library(wrenholm_fuzz_support STATIC ${wrenholm_fuzz_dir}/fuzz_support.cpp ${wrenholm_fuzz_dir}/sim_client.cpp)
target_include_directories(wrenholm_fuzz_support PUBLIC ${wrenholm_fuzz_dir} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_fuzz_support PUBLIC wrenholm_core wrenholm_platform_sim wrenholm_platform_posix
                      wrenholm_test_frontend_assets wrenholm_zip_forge PkgConfig::LIBZIP)

# Readers that live in an adapter's library of their own, and what their targets link besides the
# support: the proxy's head gate, with libsoup, whose parser is the rule its target checks against; the
# Windows single-instance window's hand-over text, text alone, which every tree builds.
pkg_check_modules(WRENHOLM_SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
set(wrenholm_fuzz_links_proxy_head wrenholm_proxy_head PkgConfig::WRENHOLM_SOUP)
set(wrenholm_fuzz_links_handover_text wrenholm_win_handover_text)

if(WRENHOLM_FUZZ)
  set(wrenholm_fuzz_coverage -fsanitize-coverage=trace-pc,trace-cmp)
  foreach(lib IN ITEMS wrenholm_base wrenholm_framework wrenholm_context wrenholm_shell wrenholm_delivery
                       wrenholm_companions wrenholm_startup wrenholm_platform_sim wrenholm_platform_posix
                       wrenholm_proxy_head wrenholm_win_handover_text)
    get_target_property(kind ${lib} TYPE)
    if(NOT kind STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${lib} PRIVATE ${wrenholm_fuzz_coverage})
    endif()
  endforeach()

  file(GLOB wrenholm_libfuzzer_candidates
       /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a /usr/lib/llvm-14/lib/libFuzzer.a)
  list(GET wrenholm_libfuzzer_candidates 0 wrenholm_libfuzzer)
  if(NOT wrenholm_libfuzzer)
    message(FATAL_ERROR "libFuzzer not found: install libclang-rt-14-dev (scripts/fuzz does)")
  endif()
  set(wrenholm_fuzz_engine ${CMAKE_CURRENT_BINARY_DIR}/libfuzzer-engine.a)
  add_custom_command(
    OUTPUT ${wrenholm_fuzz_engine}
    COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=__sanitizer_cov_trace_pc ${wrenholm_libfuzzer} ${wrenholm_fuzz_engine}
    DEPENDS ${wrenholm_libfuzzer}
    COMMENT "Preparing libFuzzer's engine for GCC's coverage"
    VERBATIM)
  add_custom_target(wrenholm_fuzz_engine_archive DEPENDS ${wrenholm_fuzz_engine})
  # Not instrumented itself: it is the instrumentation's receiver.
  add_library(wrenholm_fuzz_driver OBJECT ${wrenholm_fuzz_dir}/coverage_bridge.cpp)
  add_dependencies(wrenholm_fuzz_driver wrenholm_fuzz_engine_archive)
  target_link_libraries(wrenholm_fuzz_driver INTERFACE ${wrenholm_fuzz_engine})
else()
  add_library(wrenholm_fuzz_driver OBJECT ${wrenholm_fuzz_dir}/replay_main.cpp)
  target_include_directories(wrenholm_fuzz_driver PRIVATE ${wrenholm_fuzz_dir})
endif()

# Seeds name the maker's hosts by placeholder (@WRENHOLM_MAIN_HOST@, @WRENHOLM_APP_HOST@ and its
# upper-case form): the build writes each target's seeds out with this build's hosts, byte for byte
# otherwise, so that they reach what a real host name reaches. Sets `out` to the written folder.
string(TOUPPER "${WRENHOLM_APP_HOST}" WRENHOLM_APP_HOST_UPPER)
function(wrenholm_fuzz_seeds name out)
  set(source ${wrenholm_fuzz_dir}/corpus/${name})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "fuzz target ${name} has no seed folder ${source}")
  endif()
  set(written ${CMAKE_BINARY_DIR}/fuzz/seeds/${name})
  file(GLOB seeds CONFIGURE_DEPENDS ${source}/*)
  foreach(seed IN LISTS seeds)
    get_filename_component(seed_name ${seed} NAME)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seed})
    file(READ ${seed} content HEX)
    # "@WRENHOLM_" in hexadecimal: only such seeds are text to fill in; the rest are copied unread.
    string(FIND "${content}" "405752454e484f4c4d5f" placeholder)
    if(placeholder EQUAL -1)
      file(COPY ${seed} DESTINATION ${written})
    else()
      file(READ ${seed} text)
      file(CONFIGURE OUTPUT ${written}/${seed_name} CONTENT "${text}" @ONLY)
    endif()
  endforeach()
  set(${out} ${written} PARENT_SCOPE)
endfunction()

file(GLOB wrenholm_fuzz_targets CONFIGURE_DEPENDS ${wrenholm_fuzz_dir}/targets/*.cpp)
list(SORT wrenholm_fuzz_targets)
set(WRENHOLM_FUZZ_TARGET_NAMES "")
foreach(source IN LISTS wrenholm_fuzz_targets)
  get_filename_component(name ${source} NAME_WE)
  list(APPEND WRENHOLM_FUZZ_TARGET_NAMES ${name})
  add_executable(fuzz_${name} ${source})
  target_link_libraries(fuzz_${name} PRIVATE wrenholm_fuzz_support wrenholm_fuzz_driver ${wrenholm_fuzz_links_${name}})
  if(WRENHOLM_FUZZ)
    target_compile_options(fuzz_${name} PRIVATE ${wrenholm_fuzz_coverage})
  endif()
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  wrenholm_fuzz_seeds(${name} seeds)
  if(WRENHOLM_FUZZ_REPLAY)
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} ${seeds})
    set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endif()
endforeach()
add_custom_target(wrenholm_fuzz_targets)
foreach(name IN LISTS WRENHOLM_FUZZ_TARGET_NAMES)
  add_dependencies(wrenholm_fuzz_targets fuzz_${name})
endforeach()

# The record of the embedded front end ("frontend-online/release-source.json") must list exactly the
# files of the folder: the client answers only listed paths from the embedded copy and takes the
# record's version as the base of overlay updates. The build checks it whenever a front-end file
# changes and stops when it is stale; scripts/update-release-source rewrites it.

add_executable(release_source_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/release_source_gen.cpp)
target_include_directories(release_source_gen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(release_source_gen PRIVATE nlohmann_json::nlohmann_json OpenSSL::Crypto)
set_target_properties(release_source_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(WRENHOLM_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend-online)
# CONFIGURE_DEPENDS re-globs at build time. A new file is a new dependency and re-runs the check; a
# removed one is only missing from the list, so the list itself is a dependency too (file(CONFIGURE)
# rewrites it only when it changes).
file(GLOB_RECURSE frontend_files CONFIGURE_DEPENDS ${WRENHOLM_FRONTEND_DIR}/*)
set(frontend_listing ${CMAKE_BINARY_DIR}/frontend-online.files)
string(REPLACE ";" "\n" frontend_listing_text "${frontend_files}")
file(CONFIGURE OUTPUT ${frontend_listing} CONTENT "${frontend_listing_text}\n" @ONLY)
set(release_source_stamp ${CMAKE_BINARY_DIR}/release-source.checked)
add_custom_command(
  OUTPUT ${release_source_stamp}
  COMMAND release_source_gen --check ${WRENHOLM_FRONTEND_DIR} --version ${PROJECT_VERSION}
  COMMAND ${CMAKE_COMMAND} -E touch ${release_source_stamp}
  DEPENDS release_source_gen ${frontend_listing} ${frontend_files}
  COMMENT "Checking frontend-online/release-source.json"
  VERBATIM)
add_custom_target(release_source_check ALL DEPENDS ${release_source_stamp})

# Not part of ALL: scripts/update-release-source builds this target to rewrite the record.
add_custom_target(release_source_update
  COMMAND release_source_gen --write ${WRENHOLM_FRONTEND_DIR} --version ${PROJECT_VERSION}
  DEPENDS release_source_gen
  VERBATIM)

# The test program runs the generator; the test target is defined later, so the dependency is added
# once this directory has been read.
cmake_language(DEFER CALL add_dependencies wrenholm_tests release_source_gen)

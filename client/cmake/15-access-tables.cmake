# Access tables: a host tool resolves the permission manifests and capabilities of
# client/capabilities into constant C++ data, which a small library carries into the core. The tool
# fails the build when a table does not have the size the client is specified with.
wrenholm_host_tool(wrenholm_access_table_gen SOURCES tools/access_table_gen.cpp LIBS nlohmann_json::nlohmann_json)

file(GLOB wrenholm_manifest_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/manifests/*.json)
list(SORT wrenholm_manifest_files)
set(wrenholm_capability_file ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/capabilities.json)
set(wrenholm_access_tables_cpp ${WRENHOLM_GENERATED_DIR}/access_tables.cpp)

add_custom_command(
  OUTPUT ${wrenholm_access_tables_cpp}
  COMMAND wrenholm_access_table_gen
    --output ${wrenholm_access_tables_cpp}
    --capabilities ${wrenholm_capability_file}
    --define WRENHOLM_MAIN_HOST=${WRENHOLM_MAIN_HOST}
    --define WRENHOLM_APP_HOST=${WRENHOLM_APP_HOST}
    --expect manifests=13 --expect permissions=350 --expect default-sets=12
    --expect keys=121 --expect entries=243
    ${wrenholm_manifest_files}
  DEPENDS wrenholm_access_table_gen ${wrenholm_capability_file} ${wrenholm_manifest_files}
  COMMENT "Resolving the access tables"
  VERBATIM)

add_library(wrenholm_access_tables STATIC ${wrenholm_access_tables_cpp})
target_include_directories(wrenholm_access_tables PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(wrenholm_context PRIVATE wrenholm_access_tables)

# The layer check itself, run on small trees of its own: each bad include, and each file in a folder of
# no layer, must fail it; each allowed one must pass.
add_test(NAME layer_check
  COMMAND ${CMAKE_COMMAND} -DCHECK=${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/check_layers.cmake
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/layer_check_cases
          -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/layers/check_layers_test.cmake)
set_tests_properties(layer_check PROPERTIES LABELS core)

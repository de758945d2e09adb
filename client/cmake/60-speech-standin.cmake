# The stand-in speech recogniser for Linux (the default of WRENHOLM_SPEECH_RECOGNIZER), built where
# that default expects it.
add_executable(wrenholm-speech-standin ${CMAKE_CURRENT_SOURCE_DIR}/src/speech_standin/speech_standin_main.cpp)
target_link_libraries(wrenholm-speech-standin PRIVATE wrenholm_base)
set_target_properties(wrenholm-speech-standin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/client)

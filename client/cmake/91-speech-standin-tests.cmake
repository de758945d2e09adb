# The tests run the stand-in recogniser as a real child process.
target_compile_definitions(wrenholm_tests PRIVATE WRENHOLM_SPEECH_STANDIN="$<TARGET_FILE:wrenholm-speech-standin>")
add_dependencies(wrenholm_tests wrenholm-speech-standin)

# The files of a folder tree, for whatever reads or watches the sources of client/src (the layer check
# and the build step that runs it), so that both see the same files. Every file counts, whatever its
# name: a fragment can be included under any extension or none, and the compiler reads it all the same.

# wrenholm_source_files(<variable> <folder> [RELATIVE] [CONFIGURE_DEPENDS])
# Sets <variable> to the files under <folder>: full paths, or paths relative to it.
function(wrenholm_source_files variable folder)
  cmake_parse_arguments(S "RELATIVE;CONFIGURE_DEPENDS" "" "" ${ARGN})
  set(options "")
  if(S_CONFIGURE_DEPENDS)
    list(APPEND options CONFIGURE_DEPENDS)
  endif()
  if(S_RELATIVE)
    list(APPEND options RELATIVE ${folder})
  endif()
  file(GLOB_RECURSE files ${options} ${folder}/*)
  set(${variable} "${files}" PARENT_SCOPE)
endfunction()

# The C and C++ source files of a folder tree, for whatever reads or watches the sources of client/src
# (the layer check and the build step that runs it), so that both see the same files. A source file is
# one whose last extension, in any case, is one of these: headers, included fragments and sources alike.
set(wrenholm_source_extensions
    .h .hh .hpp .hxx .h++ .inc .inl .ipp .tpp .tcc .ixx .cppm .c .cc .cpp .cxx .c++ .m .mm)

# wrenholm_source_files(<variable> <folder> [RELATIVE] [CONFIGURE_DEPENDS])
# Sets <variable> to the source files under <folder>: full paths, or paths relative to it.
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
  set(sources "")
  foreach(file IN LISTS files)
    get_filename_component(extension "${file}" LAST_EXT)
    string(TOLOWER "${extension}" extension)
    if(extension IN_LIST wrenholm_source_extensions)
      list(APPEND sources "${file}")
    endif()
  endforeach()
  set(${variable} "${sources}" PARENT_SCOPE)
endfunction()

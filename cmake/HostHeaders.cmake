# Header-only libraries from Debian's packages (CLI11, nlohmann-json) serve the
# mingw-w64 cross build too, but their folder /usr/include also holds the build
# machine's C library headers, which must not reach a cross compiler. So each
# library's own folder is linked into a folder of the build tree that holds
# nothing else, and that folder is what targets include.
function(kestrune_host_headers target)
  set(dir ${CMAKE_BINARY_DIR}/host-headers)
  foreach(header ${ARGN})  # e.g. CLI/CLI.hpp
    string(MAKE_C_IDENTIFIER ${header} id)
    find_path(KESTRUNE_HOST_${id} ${header} REQUIRED NO_CMAKE_FIND_ROOT_PATH)
    get_filename_component(folder ${header} DIRECTORY)
    if(NOT EXISTS ${dir}/${folder})
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${KESTRUNE_HOST_${id}}/${folder} ${dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} SYSTEM PUBLIC ${dir})
endfunction()

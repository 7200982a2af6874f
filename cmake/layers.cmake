# Library layers the compiler keeps.
#
# lq_public_headers(<target> <folder> [ROOT <dir>] [HEADERS <name>...]): the headers
# directly in <dir>/<folder> (ROOT defaults to src/), or only those named by HEADERS,
# become reachable as "<folder>/<name>.h" for
# <target> and for the targets that link it, and for no other target. Each library gets
# an include root of its own in the build tree that holds links to its headers, and no
# target has the source tree as a whole on its include path. So a library that includes
# a header of a library it does not link fails to compile, and the dependencies declared
# with target_link_libraries are the whole include graph.
function(lq_public_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "ROOT" "HEADERS")
  if(NOT arg_ROOT)
    set(arg_ROOT ${PROJECT_SOURCE_DIR}/src)
  endif()
  set(include_root ${PROJECT_BINARY_DIR}/include/${target})
  set(link_dir ${include_root}/${folder})
  if(arg_HEADERS)
    list(TRANSFORM arg_HEADERS PREPEND ${arg_ROOT}/${folder}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${arg_ROOT}/${folder}/*.h)
  endif()
  # Start from an empty folder so that a header deleted from the source tree is gone.
  file(REMOVE_RECURSE ${link_dir})
  file(MAKE_DIRECTORY ${link_dir})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${link_dir}/${name} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${include_root})
  else()
    target_include_directories(${target} PUBLIC ${include_root})
  endif()
endfunction()

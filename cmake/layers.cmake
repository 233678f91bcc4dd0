# Each layer of the shell is a library that exports an include folder of its
# own, so that a file can include only the layers its library links: a
# header of any other layer is not found. The folder holds links to the
# layer's headers, made at configure time (and again when a header comes or
# goes), under the names the sources include them by.

# kesta_layer_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder> <as> [RECURSE])
# Makes the headers in <folder> reachable from <target> as "<as>/<file>.h".
# Without RECURSE only the headers directly in <folder>: a subfolder with a
# library of its own exports its headers itself.
function(kesta_layer_headers target scope folder as)
  cmake_parse_arguments(L "RECURSE" "" "" ${ARGN})
  string(REPLACE "/" "_" root_name "${as}")
  set(root ${CMAKE_BINARY_DIR}/layer_include/${root_name})
  if(L_RECURSE)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  else()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*.h)
  endif()
  foreach(header IN LISTS headers)
    get_filename_component(link_folder ${root}/${as}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${link_folder})
    file(CREATE_LINK ${folder}/${header} ${root}/${as}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

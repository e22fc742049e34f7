# Each library sees only what it may include: its include root is a
# generated directory of links to its own folders of src/, and the roots of
# the libraries below reach it through target_link_libraries. An include of
# a higher library's header then fails to compile, as scripts/check-layers
# says it should.
#
# tavik_include_root(TARGET FOLDERS folder... [EXCLUDE folder...] [FILES file...])
#   FOLDERS  folders of src/ that make up the library;
#   EXCLUDE  folders inside them that are libraries of their own;
#   FILES    single headers of another folder the library may include.
# The root's links follow the source tree: a file added to a folder with
# exclusions is picked up when CMake runs again, which the build does by
# itself (CONFIGURE_DEPENDS).

set(TAVIK_SOURCE_ROOT ${PROJECT_SOURCE_DIR}/src)

function(_tavik_link root relative)
  get_filename_component(parent ${root}/${relative} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${TAVIK_SOURCE_ROOT}/${relative} ${root}/${relative} SYMBOLIC)
endfunction()

# Links `folder` whole, or entry by entry when an excluded folder lies in it.
function(_tavik_link_folder root folder excluded)
  set(inside)
  foreach(other IN LISTS excluded)
    if(other STREQUAL folder)
      return()
    endif()
    if(other MATCHES "^${folder}/")
      list(APPEND inside ${other})
    endif()
  endforeach()
  if(NOT inside)
    _tavik_link(${root} ${folder})
    return()
  endif()
  file(MAKE_DIRECTORY ${root}/${folder})
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${TAVIK_SOURCE_ROOT}
    ${TAVIK_SOURCE_ROOT}/${folder}/*)
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY ${TAVIK_SOURCE_ROOT}/${entry})
      _tavik_link_folder(${root} ${entry} "${inside}")
    else()
      _tavik_link(${root} ${entry})
    endif()
  endforeach()
endfunction()

function(tavik_include_root target)
  cmake_parse_arguments(ROOT "" "" "FOLDERS;EXCLUDE;FILES" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  # Links only: removing them leaves the sources alone.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS ROOT_FOLDERS)
    _tavik_link_folder(${root} ${folder} "${ROOT_EXCLUDE}")
  endforeach()
  foreach(header IN LISTS ROOT_FILES)
    _tavik_link(${root} ${header})
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

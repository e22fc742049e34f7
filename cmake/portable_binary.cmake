# A second link of the program for hosts outside Debian (the RPM): every
# library is linked statically except glibc and OpenSSL, whose sonames every
# current distribution carries. The objects are the ones of
# the normal build; only the libraries below them change.
#
# tavik_add_portable_binary(NAME ROOT_LIBRARY) walks the link dependencies of
# ROOT_LIBRARY and replaces each shared library by its static form. A
# dependency with no static form here stops the configuration, so a new
# library cannot slip a shared dependency into the package unnoticed.

include_guard(GLOBAL)

set(TAVIK_STATIC_DIR ${CMAKE_CURRENT_LIST_DIR}/static)
# Debian has no static md4c; scripts/bootstrap compiles one from the source
# package of the installed version.
set(TAVIK_STATIC_MD4C /usr/local/lib/tavik-assistant-static/libmd4c.a CACHE FILEPATH
    "Static md4c archive for the portable binary")

function(tavik_static_archive var name)
  find_library(${var} NAMES lib${name}.a NO_CACHE)
  if(NOT ${var})
    message(FATAL_ERROR "The portable binary needs lib${name}.a (scripts/bootstrap installs it)")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# The compiled parts of fmt, spdlog and toml++, from their installed headers
# (Debian ships them as shared libraries only).
function(tavik_static_from_headers name source)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${TAVIK_STATIC_DIR}/${source})
  # Third-party code, compiled as its authors do: their warnings are theirs.
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
endfunction()

function(tavik_portable_replacements)
  tavik_static_archive(boost_url boost_url)
  tavik_static_archive(yaml_cpp yaml-cpp)
  tavik_static_archive(zlib z)
  tavik_static_archive(brotlidec brotlidec)
  tavik_static_archive(brotlicommon brotlicommon)
  tavik_static_archive(nghttp2 nghttp2)
  if(NOT EXISTS ${TAVIK_STATIC_MD4C})
    message(FATAL_ERROR "The portable binary needs ${TAVIK_STATIC_MD4C} (scripts/bootstrap builds it)")
  endif()

  tavik_static_from_headers(tavik_static_fmt fmt.cpp)
  tavik_static_from_headers(tavik_static_spdlog spdlog.cpp)
  target_compile_definitions(tavik_static_spdlog PRIVATE SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
  target_link_libraries(tavik_static_spdlog PUBLIC tavik_static_fmt)
  tavik_static_from_headers(tavik_static_tomlplusplus tomlplusplus.cpp)
  target_compile_definitions(tavik_static_tomlplusplus PRIVATE TOML_HEADER_ONLY=0)

  set(TAVIK_REPLACE_spdlog::spdlog tavik_static_spdlog PARENT_SCOPE)
  set(TAVIK_REPLACE_fmt::fmt tavik_static_fmt PARENT_SCOPE)
  set(TAVIK_REPLACE_tomlplusplus::tomlplusplus tavik_static_tomlplusplus PARENT_SCOPE)
  set(TAVIK_REPLACE_Boost::url ${boost_url} PARENT_SCOPE)
  set(TAVIK_REPLACE_yaml-cpp ${yaml_cpp} PARENT_SCOPE)
  set(TAVIK_REPLACE_yaml-cpp::yaml-cpp ${yaml_cpp} PARENT_SCOPE)
  set(TAVIK_REPLACE_ZLIB::ZLIB ${zlib} PARENT_SCOPE)
  set(TAVIK_REPLACE_PkgConfig::BROTLIDEC ${brotlidec} ${brotlicommon} PARENT_SCOPE)
  set(TAVIK_REPLACE_PkgConfig::MD4C ${TAVIK_STATIC_MD4C} PARENT_SCOPE)
  # libcurl is static already (cmake/static_curl.cmake); nghttp2 goes in
  # with it, OpenSSL stays the host's.
  get_target_property(curl CURL::libcurl IMPORTED_LOCATION)
  set(TAVIK_REPLACE_CURL::libcurl ${curl} ${nghttp2} OpenSSL::SSL OpenSSL::Crypto PARENT_SCOPE)
endfunction()

function(tavik_add_portable_binary name root)
  tavik_portable_replacements()
  set(pending ${root})
  set(seen)
  set(archives)
  set(libraries)
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      list(APPEND pending ${CMAKE_MATCH_1})
      continue()
    endif()
    if(DEFINED TAVIK_REPLACE_${item})
      list(APPEND libraries ${TAVIK_REPLACE_${item}})
      continue()
    endif()
    if(NOT TARGET ${item})
      message(FATAL_ERROR "Portable binary: no static form for the link item '${item}'")
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    elseif(NOT imported AND type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${item})
      get_target_property(deps ${item} LINK_LIBRARIES)
    elseif(imported AND type STREQUAL "STATIC_LIBRARY")
      # Static already (FTXUI); its own dependencies come with it.
      list(APPEND libraries ${item})
      set(deps)
    else()
      message(FATAL_ERROR "Portable binary: '${item}' (${type}) has no static form")
    endif()
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()

  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main.cpp ${TAVIK_STATIC_DIR}/glibc_floor.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  # The program's own archives go in as files: as targets they would bring
  # their shared dependencies along. They refer to each other across the
  # layers' private parts, so one rescanned group settles the order.
  set(files)
  foreach(archive IN LISTS archives)
    list(APPEND files $<TARGET_FILE:${archive}>)
  endforeach()
  add_dependencies(${name} ${archives})
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${files} ${libraries} -Wl,--end-group
                        Threads::Threads)
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  # No run path into the build tree: the package's program takes the host's libraries.
  set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON UNITY_BUILD OFF)
endfunction()

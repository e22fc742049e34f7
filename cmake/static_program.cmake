# The program's executables, linked with static forms of their libraries:
#
#   tavik-assistant           (Debian) the C++ libraries and the GCC runtime
#                             statically: with none of them shared,
#                             libstdc++.so is not loaded either, which with
#                             the relocations of each library is some 3 MB
#                             of memory in every run. The libraries that read
#                             what comes over the network (OpenSSL, nghttp2,
#                             zlib, brotli, md4c) stay Debian's shared ones,
#                             so that their security updates reach the program.
#   tavik-assistant-portable  (the RPM, hosts outside Debian) everything
#                             statically except glibc and OpenSSL, whose
#                             sonames every current distribution carries.
#
# The objects are the ones of the normal build; only the libraries below
# them change. tavik_add_static_program(NAME ROOT_LIBRARY KIND) walks the
# link dependencies of ROOT_LIBRARY and replaces each library by its static
# form. For the portable program a dependency with no static form stops the
# configuration, so a new library cannot slip a shared dependency into the
# package unnoticed.

include_guard(GLOBAL)

set(TAVIK_STATIC_DIR ${CMAKE_CURRENT_LIST_DIR}/static)
# Debian has no static md4c; scripts/bootstrap compiles one from the source
# package of the installed version.
set(TAVIK_STATIC_MD4C /usr/local/lib/tavik-assistant-static/libmd4c.a CACHE FILEPATH
    "Static md4c archive for the portable binary")

function(tavik_static_archive var name)
  find_library(${var} NAMES lib${name}.a NO_CACHE)
  if(NOT ${var})
    message(FATAL_ERROR "The program's static link needs lib${name}.a (scripts/bootstrap installs it)")
  endif()
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# The compiled parts of fmt, spdlog and toml++, from their installed headers
# (Debian ships them as shared libraries only).
function(tavik_static_from_headers name source)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${TAVIK_STATIC_DIR}/${source})
  # Third-party code, compiled as its authors do: their warnings are theirs.
  target_compile_options(${name} PRIVATE -w)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
endfunction()

# Sets TAVIK_REPLACE_<item> in the caller for each library of KIND
# (program or portable) that is replaced by a static form.
function(tavik_static_replacements kind)
  tavik_static_archive(boost_url boost_url)
  tavik_static_archive(yaml_cpp yaml-cpp)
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
  if(NOT kind STREQUAL "portable")
    # The shared ones kept, under names visible here: pkg-config's targets
    # belong to the folder that asked for them.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TAVIK_SHARED_MD4C REQUIRED IMPORTED_TARGET GLOBAL md4c)
    pkg_check_modules(TAVIK_SHARED_BROTLIDEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)
    set(TAVIK_REPLACE_PkgConfig::MD4C PkgConfig::TAVIK_SHARED_MD4C PARENT_SCOPE)
    set(TAVIK_REPLACE_PkgConfig::BROTLIDEC PkgConfig::TAVIK_SHARED_BROTLIDEC PARENT_SCOPE)
    return()
  endif()

  tavik_static_archive(zlib z)
  tavik_static_archive(brotlidec brotlidec)
  tavik_static_archive(brotlicommon brotlicommon)
  tavik_static_archive(nghttp2 nghttp2)
  if(NOT EXISTS ${TAVIK_STATIC_MD4C})
    message(FATAL_ERROR "The portable binary needs ${TAVIK_STATIC_MD4C} (scripts/bootstrap builds it)")
  endif()
  set(TAVIK_REPLACE_ZLIB::ZLIB ${zlib} PARENT_SCOPE)
  set(TAVIK_REPLACE_PkgConfig::BROTLIDEC ${brotlidec} ${brotlicommon} PARENT_SCOPE)
  set(TAVIK_REPLACE_PkgConfig::MD4C ${TAVIK_STATIC_MD4C} PARENT_SCOPE)
  # libcurl is static already (cmake/static_curl.cmake); nghttp2 goes in
  # with it, OpenSSL stays the host's.
  get_target_property(curl CURL::libcurl IMPORTED_LOCATION)
  set(TAVIK_REPLACE_CURL::libcurl ${curl} ${nghttp2} OpenSSL::SSL OpenSSL::Crypto PARENT_SCOPE)
endfunction()

function(tavik_add_static_program name root kind)
  tavik_static_replacements(${kind})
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
      if(kind STREQUAL "portable")
        message(FATAL_ERROR "Portable binary: no static form for the link item '${item}'")
      endif()
      list(APPEND libraries ${item})
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    elseif(NOT imported AND type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${item})
      get_target_property(deps ${item} LINK_LIBRARIES)
    elseif(imported AND type STREQUAL "STATIC_LIBRARY")
      # Static already (FTXUI, libcurl); its own dependencies come with it.
      list(APPEND libraries ${item})
      set(deps)
    elseif(kind STREQUAL "portable")
      message(FATAL_ERROR "Portable binary: '${item}' (${type}) has no static form")
    else()
      # One of the shared libraries the Debian program keeps.
      list(APPEND libraries ${item})
      set(deps)
    endif()
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()

  set(sources ${PROJECT_SOURCE_DIR}/src/main.cpp)
  if(kind STREQUAL "portable")
    list(APPEND sources ${TAVIK_STATIC_DIR}/glibc_floor.cpp)
  endif()
  add_executable(${name} ${sources})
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
  # Sections nothing refers to are left out, and the dynamic symbol table
  # is hashed tighter: less of the file to map and relocate at start.
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections -Wl,-O1)
  if(NOT kind STREQUAL "portable")
    # Relative relocations packed: fewer pages to write at start. It needs
    # glibc 2.36 (Debian 12's); the RPM's hosts may have 2.34.
    target_link_options(${name} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  # No run path into the build tree: the package's program takes the host's libraries.
  set_target_properties(${name} PROPERTIES SKIP_BUILD_RPATH ON UNITY_BUILD OFF)
endfunction()

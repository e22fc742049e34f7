# The DEB and the RPM (./scripts/package): the manual page and the
# completion scripts made at build time, the install rules of the files only
# packages carry, and CPack's settings.
#
# Install components:
#   (unnamed)  the message catalogues         both packages, and cmake --install
#   program    the program as built           DEB, and cmake --install
#   package    manual page, completions,      both packages only (the template's
#              template, copyright, changelog  /etc path is not for a prefix)
#   deb-only   zsh completion where Debian's zsh looks
#   rpm-only   the portable program and zsh completion where RPM hosts' zsh looks

include_guard(GLOBAL)

find_program(SCDOC_EXECUTABLE scdoc REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

set(TAVIK_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package-files)
set(TAVIK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tavik-assistant)

# The manual page, compressed without a time stamp so that packages made
# from the same tree are the same.
set(man_source ${PROJECT_SOURCE_DIR}/docs/man/tavik-assistant.1.scd)
set(man_page ${TAVIK_PACKAGE_DIR}/tavik-assistant.1)
add_custom_command(
  OUTPUT ${man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVIK_PACKAGE_DIR}
  COMMAND sh -c "\"$0\" < \"$1\" > \"$2\"" ${SCDOC_EXECUTABLE} ${man_source} ${man_page}
  COMMAND ${GZIP_EXECUTABLE} -9nf ${man_page}
  DEPENDS ${man_source}
  COMMENT "Compiling the manual page"
  VERBATIM)

set(changelog ${TAVIK_PACKAGE_DIR}/changelog)
add_custom_command(
  OUTPUT ${changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVIK_PACKAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
  COMMAND ${GZIP_EXECUTABLE} -9nf ${changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)

# The completion scripts are the ones `completion` writes: the built program
# writes them into a scratch home inside the build tree.
set(completion_home ${TAVIK_PACKAGE_DIR}/completion-home)
set(completion_bash ${completion_home}/data/bash-completion/completions/tavik-assistant)
set(completion_zsh ${completion_home}/data/zsh/site-functions/_tavik-assistant)
set(completion_fish ${completion_home}/config/fish/completions/tavik-assistant.fish)
set(completion_env env -i HOME=${completion_home} XDG_DATA_HOME=${completion_home}/data
    XDG_CONFIG_HOME=${completion_home}/config LANG=C.UTF-8 $<TARGET_FILE:tavik-assistant>)
add_custom_command(
  OUTPUT ${completion_bash} ${completion_zsh} ${completion_fish}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${completion_home}
  COMMAND ${completion_env} completion bash > /dev/null
  COMMAND ${completion_env} completion zsh > /dev/null
  COMMAND ${completion_env} completion fish > /dev/null
  DEPENDS tavik-assistant
  COMMENT "Writing the completion scripts with the built program")

add_custom_target(tavik_package_files ALL
  DEPENDS ${man_page}.gz ${changelog}.gz ${completion_bash} ${completion_zsh} ${completion_fish})

install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT package
        EXCLUDE_FROM_ALL)
install(FILES ${completion_bash} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${completion_fish} DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${completion_zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        COMPONENT deb-only EXCLUDE_FROM_ALL)
install(FILES ${completion_zsh} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
        COMPONENT rpm-only EXCLUDE_FROM_ALL)
# The path `init` and every new user read, whatever the package's prefix.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/config-template.json
        DESTINATION /etc/tavik-assistant PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        COMPONENT package EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog}.gz DESTINATION ${TAVIK_DOC_DIR}
        COMPONENT package EXCLUDE_FROM_ALL)
install(PROGRAMS $<TARGET_FILE:tavik-assistant-portable> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME tavik-assistant COMPONENT rpm-only EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME tavik-assistant)
set(CPACK_PACKAGE_VENDOR "tavik-assistant maintainers")
set(CPACK_PACKAGE_CONTACT "tavik-assistant maintainers <maintainers@users.noreply.c-seed-aa378a85.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Intelligent terminal assistant for Linux servers")
set(CPACK_PACKAGE_DESCRIPTION
    "A full-screen terminal assistant: shell commands run locally, questions go to an
OpenAI-compatible endpoint or to the Corvel agent service. Also sets up and
administers a Corvel service on the host.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://docs.tavik.dev/assistant)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped programs: smaller, and no build paths from the debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_GENERATOR DEB RPM)
# Which components each package takes (cmake/cpack_generator.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_generator.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_generator.cmake.in ${CPACK_PROJECT_CONFIG_FILE} @ONLY)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
configure_file(${CMAKE_CURRENT_LIST_DIR}/deb-conffiles.in ${TAVIK_PACKAGE_DIR}/conffiles @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TAVIK_PACKAGE_DIR}/conffiles)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# No /usr/lib/.build-id links: the package holds its own files only.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none")
set(CPACK_RPM_USER_FILELIST "%config(noreplace) /etc/tavik-assistant/config-template.json")
# Directories the hosts' own packages own; the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/bash-completion
    /usr/share/bash-completion/completions /usr/share/fish /usr/share/fish/vendor_completions.d
    /usr/share/zsh /usr/share/zsh/site-functions)

include(CPack)

if(TAVIK_BUILD_TESTS)
  # Packs the tree already built and checks both packages (no build).
  add_test(NAME packaging.packages_hold_the_program_and_run_from_a_scratch_root
    COMMAND ${PROJECT_SOURCE_DIR}/tests/packaging/check_packages.sh ${PROJECT_SOURCE_DIR}
            ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(packaging.packages_hold_the_program_and_run_from_a_scratch_root
    PROPERTIES LABELS integration TIMEOUT 300)
endif()

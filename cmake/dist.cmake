# What a system installation adds around the programs (dist/), installed
# with them by `cmake --install` on Linux:
#   share/man/man1/                    vellum.1.gz, vellum-defs.1.gz, made by
#                                      help2man from the built programs' own
#                                      --help and --version (VELLUM_MANUAL_PAGES)
#   share/bash-completion/completions/ vellum (where bash-completion looks)
#   lib/systemd/user/                  vellum-scan.service, vellum-scan.timer:
#                                      a nightly scan of the home folder;
#                                      vellum-update.service, vellum-update.timer:
#                                      a nightly definitions update before it
#   lib/systemd/system/                the same four for the machine
#                                      (dist/systemd/system/): its data folder
#                                      /var/lib/vellum, not run as root
#   share/vellum/keys/                 the publishers' keys of VELLUM_RELEASE_KEY
#                                      (cmake/release_keys.cmake)
#   lib/systemd/system/                vellum-watch.service: real-time protection
# A cross build cannot run its programs, so it makes no pages; Windows gets
# none of these.
if(VELLUM_WINDOWS OR NOT TARGET vellum_command OR NOT TARGET vellum-defs)
  return()
endif()

# --- manual pages (cmake/manual_pages.cmake chose whether) -------------------
if(VELLUM_MAKES_MANUAL_PAGES)
  set(VELLUM_MANUAL_DIR ${CMAKE_BINARY_DIR}/man)
  set(manual_pages "")
  foreach(page IN ITEMS "vellum=vellum_command" "vellum-defs=vellum-defs")
    string(REPLACE "=" ";" page ${page})
    list(GET page 0 name)
    list(GET page 1 target)
    set(include_file ${CMAKE_SOURCE_DIR}/dist/man/${name}.h2m)
    add_custom_command(
      OUTPUT ${VELLUM_MANUAL_DIR}/${name}.1 ${VELLUM_MANUAL_DIR}/${name}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUM_MANUAL_DIR}
      COMMAND sh ${CMAKE_SOURCE_DIR}/dist/man/make-page.sh ${VELLUM_HELP2MAN}
              $<TARGET_FILE:${target}> ${name} ${include_file} ${VELLUM_MANUAL_DIR}/${name}.1
      DEPENDS ${target} ${include_file} ${CMAKE_SOURCE_DIR}/dist/man/make-page.sh
      COMMENT "Making the manual page ${name}.1 from ${name} --help"
      VERBATIM)
    list(APPEND manual_pages ${VELLUM_MANUAL_DIR}/${name}.1.gz)
  endforeach()
  add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
  install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# --- bash completion ------------------------------------------------------------
# bash-completion names its folder for completions in its pkg-config file;
# it is installed here under the same path below the prefix.
set(VELLUM_COMPLETIONS_DIR share/bash-completion/completions)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(completion_prefix bash-completion prefix)
  pkg_get_variable(completion_dir bash-completion completionsdir)
  if(completion_prefix AND completion_dir MATCHES "^${completion_prefix}/(.+)$")
    set(VELLUM_COMPLETIONS_DIR ${CMAKE_MATCH_1})
  endif()
endif()
install(FILES ${CMAKE_SOURCE_DIR}/dist/bash-completion/vellum
  DESTINATION ${VELLUM_COMPLETIONS_DIR})

# --- systemd units: the user's and the machine's -------------------------------
# The service names the installed vellum by its full path, which is known
# only when installing (cmake --install --prefix, or the package's /usr): it
# is written then, in a folder of that install's own.
set(VELLUM_USER_UNITS_DIR lib/systemd/user)
install(FILES ${CMAKE_SOURCE_DIR}/dist/systemd/vellum-scan.timer
  ${CMAKE_SOURCE_DIR}/dist/systemd/vellum-update.timer
  DESTINATION ${VELLUM_USER_UNITS_DIR})
set(VELLUM_SYSTEM_UNITS_DIR lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/dist/systemd/system/vellum-scan.timer
  ${CMAKE_SOURCE_DIR}/dist/systemd/system/vellum-update.timer
  DESTINATION ${VELLUM_SYSTEM_UNITS_DIR})
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  string(RANDOM LENGTH 12 unit_folder)
  set(unit_folder \"${CMAKE_BINARY_DIR}/unit-\${unit_folder}\")
  set(VELLUM_BINDIR \"\${bindir}\")
  foreach(unit vellum-scan.service vellum-update.service)
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/systemd/\${unit}.in\"
      \"\${unit_folder}/\${unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELLUM_USER_UNITS_DIR}\"
      TYPE FILE FILES \"\${unit_folder}/\${unit}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/dist/systemd/system/\${unit}.in\"
      \"\${unit_folder}/system/\${unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${VELLUM_SYSTEM_UNITS_DIR}\"
      TYPE FILE FILES \"\${unit_folder}/system/\${unit}\")
  endforeach()
  configure_file(\"${CMAKE_SOURCE_DIR}/dist/systemd/vellum-watch.service.in\"
    \"\${unit_folder}/vellum-watch.service\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\"
    TYPE FILE FILES \"\${unit_folder}/vellum-watch.service\")
  file(REMOVE_RECURSE \"\${unit_folder}\")
")

# --- the publishers' keys ---------------------------------------------------------
include(${CMAKE_SOURCE_DIR}/cmake/release_keys.cmake)

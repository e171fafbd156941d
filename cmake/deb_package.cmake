# The Debian package of a Linux build: `cpack -G DEB` in the build tree (or
# `cpack --config CPackConfig.cmake`) writes package/vellum_VERSION_ARCH.deb,
# one package `vellum` holding everything `cmake --install` puts into /usr:
# the command, vellum-defs, the library with its header, pkg-config file
# and CMake package, the sample definitions, the documents, the manual
# pages, the bash completion and the systemd user units. Its Depends come
# from dpkg-shlibdeps (dpkg-dev) over the programs and the library, and name
# the package of the libcrypto the core links (its SHA-1 and SHA-256), so the
# digests are there whichever program or library calls them.
if(VELLUM_WINDOWS)
  return()
endif()

set(VELLUM_PACKAGE_MAINTAINER "Vellum developers <vellum-developers@localhost>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELLUM_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELLUM_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spyware scan engine with its command-line scanner")
set(CPACK_PACKAGE_DESCRIPTION
  "Vellum scans folders, files, running programs, browser cookies and a Wine
prefix's registry for spyware, with definitions files that name the threats by
file digest, file rule, process, registry entry and cookie. The vellum command
reports, quarantines, removes and restores what it finds, and prints text or
JSON Lines. The package also holds vellum-defs for definitions authors, the
engine library libvellum with its C header for other hosts, the sample
definitions (harmless test threats), manual pages, bash completion, and a
systemd user timer for a nightly scan of the home folder.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install runs with CMAKE_INSTALL_PREFIX=/usr into a staging DESTDIR, so
# that what is written at install time (the service's path to vellum)
# names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Debian package that holds the libcrypto run-time library the core was
# linked against (libssl3 on Debian 12).
if(OPENSSL_CRYPTO_LIBRARY)
  get_filename_component(vellum_crypto_runtime ${OPENSSL_CRYPTO_LIBRARY} REALPATH)
  execute_process(COMMAND dpkg-query -S ${vellum_crypto_runtime}
    OUTPUT_VARIABLE vellum_crypto_owner RESULT_VARIABLE vellum_crypto_found
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(vellum_crypto_found EQUAL 0 AND vellum_crypto_owner MATCHES "^([^:, ]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS ${CMAKE_MATCH_1})
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)

# The publishers' public keys the package trusts (VELLUM_RELEASE_KEY): one
# or more minisign public key files (a list, each named NAME.pub), checked
# here and installed under share/vellum/keys/, where `vellum update` and
# `vellum keys` find them beside the sample definitions. No key is built
# into the programs: without the option the install holds none, and each
# machine adds its publisher's with `vellum keys add`.
set(VELLUM_RELEASE_KEY "" CACHE STRING
  "Publishers' minisign public key files (.pub) to install under share/vellum/keys/")
foreach(key_file IN LISTS VELLUM_RELEASE_KEY)
  get_filename_component(key_name "${key_file}" NAME)
  if(NOT key_name MATCHES "^[A-Za-z0-9._-]+\\.pub$")
    message(FATAL_ERROR "VELLUM_RELEASE_KEY: ${key_file} must be named NAME.pub "
      "(letters, digits, '.', '_' and '-')")
  endif()
  if(NOT EXISTS "${key_file}" OR IS_DIRECTORY "${key_file}")
    message(FATAL_ERROR "VELLUM_RELEASE_KEY: ${key_file} is not a file")
  endif()
  file(READ "${key_file}" key_text LIMIT 4096)
  # "untrusted comment: ..." and the base64 of "Ed", the key id and the key.
  if(NOT key_text MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/]+\r?\n?$")
    message(FATAL_ERROR "VELLUM_RELEASE_KEY: ${key_file} is not a minisign public key file "
      "(minisign -G writes one)")
  endif()
  string(REGEX REPLACE "^[^\n]*\n(RW[A-Za-z0-9+/]+).*$" "\\1" key_line "${key_text}")
  string(LENGTH "${key_line}" key_length)
  if(NOT key_length EQUAL 56)
    message(FATAL_ERROR "VELLUM_RELEASE_KEY: ${key_file} holds no Ed25519 public key "
      "(its second line is ${key_length} characters, not 56)")
  endif()
  install(FILES "${key_file}" DESTINATION ${CMAKE_INSTALL_DATADIR}/vellum/keys)
endforeach()

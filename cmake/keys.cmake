# The engine's built-in key texts. They are build settings: every component
# that writes or reads the engine's enciphered files (the engine, the
# definitions tools) takes them from here, through the generated header
# vellum/build_keys.h. Change them only together with every file they key.
set(VELLUM_LOAD_KEY "3f9a1c07be52d8e46a0b9f13c5d27e8a4b61f0c9d"
  CACHE STRING "Definitions and quarantine key: 41 lower-case hexadecimal digits")
set(VELLUM_LIST_KEY "QUIRE_VELLUMLISTFILEKEYMORDANT"
  CACHE STRING "Detection list file key: 30 characters, upper-case letters and one underscore")
set(VELLUM_SETTINGS_KEY "AUTO-CONFIG:VELLUM/SETTINGS+KEY"
  CACHE STRING "Settings file key: 31 capital letters and punctuation")
set(VELLUM_STORED_KEY "Vellum2026StoredSettingsText41Characters0"
  CACHE STRING "Text stored as the fifth settings text: 41 letters and digits")

function(vellum_check_key name value pattern)
  if(NOT "${value}" MATCHES "${pattern}")
    message(FATAL_ERROR "${name} must match ${pattern}: '${value}'")
  endif()
endfunction()
vellum_check_key(VELLUM_LOAD_KEY "${VELLUM_LOAD_KEY}" "^[0-9a-f]+$")
vellum_check_key(VELLUM_LIST_KEY "${VELLUM_LIST_KEY}" "^[A-Z]*_[A-Z]*$")
vellum_check_key(VELLUM_SETTINGS_KEY "${VELLUM_SETTINGS_KEY}" "^[A-Z!-/:-@[-`{-~]+$")
vellum_check_key(VELLUM_STORED_KEY "${VELLUM_STORED_KEY}" "^[A-Za-z0-9]+$")
foreach(pair "VELLUM_LOAD_KEY;41" "VELLUM_LIST_KEY;30" "VELLUM_SETTINGS_KEY;31" "VELLUM_STORED_KEY;41")
  list(GET pair 0 name)
  list(GET pair 1 expected)
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL expected)
    message(FATAL_ERROR "${name} must be ${expected} characters long, not ${actual}")
  endif()
endforeach()

set(VELLUM_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_keys.h.in
  ${VELLUM_GENERATED_DIR}/vellum/build_keys.h @ONLY)

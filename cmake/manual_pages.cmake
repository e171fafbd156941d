# Whether the build makes the manual pages (cmake/dist.cmake makes them):
# help2man runs the built vellum and vellum-defs, so a cross build or a
# Windows build cannot. VELLUM_MANUAL_PAGES: AUTO makes them when help2man
# is installed, ON requires it, OFF leaves them out. Sets
# VELLUM_MAKES_MANUAL_PAGES and VELLUM_HELP2MAN.
set(VELLUM_MANUAL_PAGES AUTO CACHE STRING
  "Make the manual pages with help2man: AUTO (when help2man is found), ON or OFF")
set_property(CACHE VELLUM_MANUAL_PAGES PROPERTY STRINGS AUTO ON OFF)
set(VELLUM_MAKES_MANUAL_PAGES OFF)
if(NOT VELLUM_MANUAL_PAGES STREQUAL "OFF" AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  find_program(VELLUM_HELP2MAN help2man)
  if(VELLUM_HELP2MAN)
    set(VELLUM_MAKES_MANUAL_PAGES ON)
  elseif(VELLUM_MANUAL_PAGES STREQUAL "ON")
    message(FATAL_ERROR "VELLUM_MANUAL_PAGES is ON, but help2man is not installed")
  else()
    message(STATUS "help2man is not installed: no manual pages")
  endif()
elseif(VELLUM_MANUAL_PAGES STREQUAL "ON")
  message(FATAL_ERROR "VELLUM_MANUAL_PAGES is ON, but this build cannot run its programs")
endif()

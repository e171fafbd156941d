# cmake -DBUILD_DIR=... -DPREFIX=... -P install_for_tests.cmake: a fresh
# install of the build tree into PREFIX, for the end-to-end tests of the
# installed command (nothing left over from an older install).
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "install_for_tests.cmake needs BUILD_DIR and PREFIX")
endif()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} --prefix ${PREFIX} failed:\n${output}")
endif()
message(STATUS "installed ${BUILD_DIR} into ${PREFIX}")

# What `cmake --install` puts into the prefix:
#   bin/                 vellum, vellum-defs (and vellum.dll on Windows)
#   lib/                 libvellum.so.<version> with its SONAME link (the
#                        import library libvellum.dll.a on Windows)
#   lib/pkgconfig/       vellum.pc
#   lib/cmake/vellum/    the package for find_package(vellum): vellum::vellum
#   include/vellum/      vellum.h
#   share/vellum/        Vod.DAT, the sample definitions (on Windows, in
#                        bin/sample-data/)
#   share/doc/vellum/    README.md and docs/*.md
#   and, on Linux, the manual pages, the bash completion and the systemd user
#   units (cmake/dist.cmake)
# Test programs, benchmarks and the demonstration hosts stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELLUM_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vellum)

# The library's ABI version is the major version of the project.
if(NOT VELLUM_WINDOWS)
  set_target_properties(vellum PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# Installed programs find the library beside the prefix's bin/.
file(RELATIVE_PATH vellum_bin_to_lib
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(vellum_programs vellum_command vellum-defs)
foreach(program IN LISTS vellum_programs)
  if(TARGET ${program} AND NOT VELLUM_WINDOWS)
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${vellum_bin_to_lib}")
  endif()
endforeach()

install(TARGETS vellum EXPORT vellumTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/vellum/vellum.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vellum)

foreach(program IN LISTS vellum_programs)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The sample definitions (tools/: a native build, or a cross build given
# VELLUM_DEFS_TOOL): where the command looks for them, in share/vellum, or on
# Windows in sample-data beside the program.
if(TARGET sample_data AND VELLUM_WINDOWS)
  install(FILES ${CMAKE_BINARY_DIR}/sample-data/Vod.DAT
    DESTINATION ${CMAKE_INSTALL_BINDIR}/sample-data)
elseif(TARGET sample_data)
  install(FILES ${CMAKE_BINARY_DIR}/sample-data/Vod.DAT DESTINATION ${CMAKE_INSTALL_DATADIR}/vellum)
endif()

file(GLOB vellum_docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${vellum_docs}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# pkg-config: paths relative to the .pc file, so a moved prefix still works.
file(RELATIVE_PATH vellum_pc_to_prefix
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" vellum_pc_to_prefix "${vellum_pc_to_prefix}")
set(VELLUM_PC_PREFIX "\${pcfiledir}")
if(vellum_pc_to_prefix)
  string(APPEND VELLUM_PC_PREFIX "/${vellum_pc_to_prefix}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/vellum.pc.in ${CMAKE_BINARY_DIR}/vellum.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vellum.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package: vellumConfig.cmake, its version file, the exported target.
install(EXPORT vellumTargets NAMESPACE vellum:: FILE vellumTargets.cmake
  DESTINATION ${VELLUM_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/vellumConfig.cmake.in
  ${CMAKE_BINARY_DIR}/vellumConfig.cmake
  INSTALL_DESTINATION ${VELLUM_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/vellumConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/vellumConfig.cmake ${CMAKE_BINARY_DIR}/vellumConfigVersion.cmake
  DESTINATION ${VELLUM_INSTALL_CMAKEDIR})

include(${CMAKE_SOURCE_DIR}/cmake/dist.cmake)

# The import library of vellum.dll. The DLL exports its entries under plain
# names (and four under C++ names, see exports/vellum.def), while a
# host compiled with vellum.h refers to the decorated standard-call names
# (_imp__CreateScanEngine@16). The import library the linker writes knows
# only the plain names, so after every link of the DLL it is replaced by one
# from dlltool that maps each decorated name to the DLL's name of the entry.
set(vellum_export_definitions ${CMAKE_SOURCE_DIR}/exports/vellum.def)
set(vellum_import_definitions ${CMAKE_BINARY_DIR}/vellum-import.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vellum_export_definitions})

file(STRINGS ${vellum_export_definitions} vellum_def_lines)
set(vellum_import_text "LIBRARY vellum.dll\nEXPORTS\n")
foreach(line IN LISTS vellum_def_lines)
  # Exported = Internal@Bytes @Ordinal
  if(NOT line MATCHES "^[ \t]*([^ \t=;]+)[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@([0-9]+)[ \t]+@([0-9]+)")
    continue()
  endif()
  set(exported ${CMAKE_MATCH_1})
  set(bytes ${CMAKE_MATCH_2})
  set(ordinal ${CMAKE_MATCH_3})
  if(exported MATCHES "^\\?([A-Za-z_][A-Za-z0-9_]*)@@")
    # An entry under its C++ name: the header declares it as a C function.
    string(APPEND vellum_import_text "  ${CMAKE_MATCH_1}@${bytes} @${ordinal} == ${exported}\n")
  else()
    string(APPEND vellum_import_text "  ${exported}@${bytes} @${ordinal}\n")
  endif()
endforeach()
set(vellum_import_previous "")
if(EXISTS ${vellum_import_definitions})
  file(READ ${vellum_import_definitions} vellum_import_previous)
endif()
if(NOT vellum_import_previous STREQUAL vellum_import_text)
  file(WRITE ${vellum_import_definitions} "${vellum_import_text}")
endif()

if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES i686-w64-mingw32-dlltool dlltool REQUIRED)
endif()
add_custom_command(TARGET vellum POST_BUILD
  COMMAND ${CMAKE_DLLTOOL} --kill-at --dllname vellum.dll
          --input-def ${vellum_import_definitions}
          --output-lib $<TARGET_LINKER_FILE:vellum>
  COMMENT "Writing the import library of vellum.dll"
  VERBATIM)

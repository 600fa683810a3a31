# What the build and the scripts need to know of the conversion, read from
# conversion.h so that it has one home: the DOS tools of kTools, in the
# table's order, as VOSKAR_STANDINS (the stand-in programs) and
# VOSKAR_TOOL_DOS_NAMES (the names the DOOM directory holds them under), and
# as the file conversion-tools of the build directory, one "DOS-NAME standin"
# a line, for the scripts. From doom_versions.h, the names of the DOOM
# releases of kDoomReleases as VOSKAR_DOOM_VERSIONS and, as a person writes
# them, VOSKAR_DOOM_VERSION_TEXT ("1.2 or 1.666"), for the package's description.
file(READ ${CMAKE_CURRENT_LIST_DIR}/conversion.h conversion_header)
string(REGEX MATCH "kTools\\{\\{[^;]*\\}\\};" tool_rows "${conversion_header}")
string(REGEX MATCHALL "\\{\"[^\"]+\", \"[^\"]+\"\\}" tool_rows "${tool_rows}")
set(VOSKAR_STANDINS)
set(VOSKAR_TOOL_DOS_NAMES)
set(tool_lines "")
foreach(row IN LISTS tool_rows)
  string(REGEX REPLACE "^\\{\"([^\"]+)\", \"([^\"]+)\"\\}$" "\\1" dos_name "${row}")
  string(REGEX REPLACE "^\\{\"([^\"]+)\", \"([^\"]+)\"\\}$" "\\2" standin "${row}")
  list(APPEND VOSKAR_STANDINS ${standin})
  list(APPEND VOSKAR_TOOL_DOS_NAMES ${dos_name})
  string(APPEND tool_lines "${dos_name} ${standin}\n")
endforeach()
if(NOT VOSKAR_STANDINS)
  message(FATAL_ERROR "conversion/conversion.h: no stand-ins found in kTools")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/conversion-tools "${tool_lines}")

file(READ ${CMAKE_CURRENT_LIST_DIR}/doom_versions.h versions_header)
string(REGEX MATCHALL "\\.name = \"[^\"]+\"" version_rows "${versions_header}")
set(VOSKAR_DOOM_VERSIONS)
foreach(row IN LISTS version_rows)
  string(REGEX REPLACE "^\\.name = \"([^\"]+)\"$" "\\1" version "${row}")
  list(APPEND VOSKAR_DOOM_VERSIONS ${version})
endforeach()
if(NOT VOSKAR_DOOM_VERSIONS)
  message(FATAL_ERROR "conversion/doom_versions.h: no release names found in kDoomReleases")
endif()
# "1.2 or 1.666"; "1.2, 1.666 or 1.9".
set(leading ${VOSKAR_DOOM_VERSIONS})
list(POP_BACK leading last_version)
list(JOIN leading ", " VOSKAR_DOOM_VERSION_TEXT)
if(leading)
  string(APPEND VOSKAR_DOOM_VERSION_TEXT " or ")
endif()
string(APPEND VOSKAR_DOOM_VERSION_TEXT "${last_version}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/conversion.h
             ${CMAKE_CURRENT_LIST_DIR}/doom_versions.h)

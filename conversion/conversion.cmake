# What the build needs to know of the conversion, read from conversion.h so
# that it has one home: VOSKAR_STANDINS, the stand-in program of each DOS
# tool in kTools, in the table's order.
file(READ ${CMAKE_CURRENT_LIST_DIR}/conversion.h conversion_header)
string(REGEX MATCH "kTools\\{\\{[^;]*\\}\\};" tool_rows "${conversion_header}")
string(REGEX MATCHALL "\\{\"[^\"]+\", \"[^\"]+\"\\}" tool_rows "${tool_rows}")
set(VOSKAR_STANDINS)
foreach(row IN LISTS tool_rows)
  string(REGEX REPLACE "^\\{\"[^\"]+\", \"([^\"]+)\"\\}$" "\\1" standin "${row}")
  list(APPEND VOSKAR_STANDINS ${standin})
endforeach()
if(NOT VOSKAR_STANDINS)
  message(FATAL_ERROR "conversion/conversion.h: no stand-ins found in kTools")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/conversion.h)

# The manual pages of the Windows build, as plain text (Windows has no man):
# rendered by groff at 80 columns, without overstriking, into doc/.
find_program(VOSKAR_GROFF groff REQUIRED)
set(pages)
foreach(program voskar kelpo kelpotab dosshell dehacked dmgraph dmadds mkdemo)
  if(TARGET ${program})
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1
              ${VOSKAR_GROFF} -man -Tascii -P-cbou -rLL=78n -rcR=1 ${CMAKE_CURRENT_SOURCE_DIR}/${program}.1
              > ${page}
      DEPENDS ${program}.1
      VERBATIM)
    list(APPEND pages ${page})
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION doc)

# The manual pages of the Windows build, as plain text (Windows has no man):
# with the Windows paths of windows-paths.sed, rendered by groff at 80
# columns, without overstriking, into doc/.
find_program(VOSKAR_GROFF groff REQUIRED)
find_program(VOSKAR_SED sed REQUIRED)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows-paths.sed.in
               ${CMAKE_CURRENT_BINARY_DIR}/windows-paths.sed @ONLY)
set(pages)
foreach(program voskar kelpo kelpotab dosshell ${VOSKAR_STANDINS} mkdemo)
  if(TARGET ${program})
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.txt)
    add_custom_command(
      OUTPUT ${page}
      COMMAND ${VOSKAR_SED} -f ${CMAKE_CURRENT_BINARY_DIR}/windows-paths.sed
              ${CMAKE_CURRENT_SOURCE_DIR}/${program}.1 > ${source}
      COMMAND ${CMAKE_COMMAND} -E env GROFF_NO_SGR=1
              ${VOSKAR_GROFF} -man -Tascii -P-cbou -rLL=78n -rcR=1 ${source} > ${page}
      DEPENDS ${program}.1 ${CMAKE_CURRENT_SOURCE_DIR}/windows-paths.sed.in
      VERBATIM)
    list(APPEND pages ${page})
  endif()
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION doc)

# The Windows package: a ZIP of the programs (bin\), their manual pages as
# text and docs/windows.md (doc\) and the users' guide README-windows.txt
# (CRLF text), made from the cross build by
#   cmake --build build-win && (cd build-win && cpack -G ZIP)
# as build-win/voskar-tc-<version>-win64.zip.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME voskar-tc)
set(CPACK_PACKAGE_VENDOR "Voskar TC porting team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installer and string-table tools for the Voskar TC, a DOOM total conversion")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in
               ${CMAKE_BINARY_DIR}/packaging/README-windows.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README-windows.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION doc)
include(CPack)

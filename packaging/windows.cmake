# The Windows package: a ZIP of the programs (bin\), their manual pages as
# text and the guide for the real tools (doc\), the users' guide
# README-windows.txt and the licence (CRLF text), the notices of what is
# linked in (licenses\) and the source (source\), made from the cross build by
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
# The guide for DOOM and the real DOS tools on Windows, which voskar.exe
# --help names (doc\real-tools.txt).
configure_file(${CMAKE_CURRENT_LIST_DIR}/real-tools-windows.txt.in
               ${CMAKE_BINARY_DIR}/packaging/real-tools.txt @ONLY NEWLINE_STYLE CRLF)
# The licence, and the notices of what every program carries linked in: the
# MinGW-w64 runtime with its thread library (winpthreads), and GCC's runtime
# libraries (libgcc, libstdc++), as Debian's packages of them state them.
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt @ONLY
               NEWLINE_STYLE CRLF)
set(VOSKAR_MINGW_NOTICE /usr/share/doc/mingw-w64-x86-64-dev/copyright
    CACHE FILEPATH "Copyright notice of the MinGW-w64 runtime and winpthreads")
set(VOSKAR_GCC_RUNTIME_NOTICE /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
    CACHE FILEPATH "Copyright notice of GCC's runtime libraries for MinGW-w64")
foreach(notice VOSKAR_MINGW_NOTICE VOSKAR_GCC_RUNTIME_NOTICE)
  if(NOT EXISTS "${${notice}}")
    message(FATAL_ERROR "${${notice}} is missing: the ZIP must carry it (set ${notice})")
  endif()
endforeach()
configure_file(${VOSKAR_MINGW_NOTICE} ${CMAKE_BINARY_DIR}/packaging/mingw-w64.txt COPYONLY)
configure_file(${VOSKAR_GCC_RUNTIME_NOTICE} ${CMAKE_BINARY_DIR}/packaging/gcc-runtime.txt
               COPYONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README-windows.txt
              ${CMAKE_BINARY_DIR}/packaging/LICENSE.txt DESTINATION .)
install(FILES ${CMAKE_BINARY_DIR}/packaging/real-tools.txt DESTINATION doc)
install(FILES ${CMAKE_BINARY_DIR}/packaging/mingw-w64.txt
              ${CMAKE_BINARY_DIR}/packaging/gcc-runtime.txt DESTINATION licenses)
# The complete source the programs were built from, in the ZIP itself: the
# folders and files of the source tree, builds and demo directories left out.
install(CODE "
  file(GLOB entries RELATIVE \"${PROJECT_SOURCE_DIR}\" \"${PROJECT_SOURCE_DIR}/*\"
       \"${PROJECT_SOURCE_DIR}/.[a-z]*\")
  list(FILTER entries EXCLUDE REGEX \"^(build.*|stage|demo-doom.*|\\\\.git)$\")
  set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/source\")
  file(MAKE_DIRECTORY \"\${to}\")
  execute_process(COMMAND \"${CMAKE_COMMAND}\" -E tar cf
                          \"\${to}/voskar-tc-${PROJECT_VERSION}-source.zip\" --format=zip \${entries}
                  WORKING_DIRECTORY \"${PROJECT_SOURCE_DIR}\" COMMAND_ERROR_IS_FATAL ANY)")
include(CPack)

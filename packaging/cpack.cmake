# The Debian package of the programs and their manual pages:
#   cmake --build BUILD && (cd BUILD && cpack -G DEB)
# gives BUILD/voskar-tc_<version>-<release>_<arch>.deb, installing into /usr.

# The Windows build packs its own way (a ZIP with text pages).
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voskar-tc)
set(CPACK_PACKAGE_VENDOR "Voskar TC porting team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "installer and string-table tools for the Voskar TC, a DOOM total conversion")
set(CPACK_PACKAGE_DESCRIPTION
    "The Voskar TC installer and string-table loader, ported from DOS to POSIX
terminals.

voskar installs and un-installs the Voskar TC in a DOOM ${VOSKAR_DOOM_VERSION_TEXT}
directory; kelpo writes the records of a string table into DOOM.EXE; kelpotab
makes and checks string tables; dosshell is the DOS-style command interpreter
that voskar runs its commands through.

Also included, off the PATH in /usr/lib/voskar-tc, for trying the installer
out without DOOM: mkdemo, which makes a demo DOOM directory, and dehacked,
dmgraph and dmadds, stand-ins for the DOS editing tools (not the real tools).")
# Whoever builds the package names themselves: -DVOSKAR_PACKAGE_MAINTAINER=...
set(VOSKAR_PACKAGE_MAINTAINER "Voskar TC porting team <voskar-tc@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${VOSKAR_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSKAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A native package: the project makes it from its own tree, so the version has
# no Debian revision and the changelog is the project's own.
# Tools that install into a game's directory, not a game: no /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# The shared libraries the programs need (libc, libstdc++, libgcc), as
# dpkg-shlibdeps finds them; where it is missing, the ones of a GCC build.
find_program(VOSKAR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VOSKAR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# dosshell runs DOS programs (DOOM itself, the real editing tools) in DOSBox.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS dosbox)

# The copyright file (machine-readable, for the licence in LICENSE) and the
# changelog, compressed as Debian installs it, in the package's doc directory
# (VOSKAR_DOC_DIR, beside the documents for users);
# lintian's overrides for what it cannot know is meant.
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${VOSKAR_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${VOSKAR_DOC_DIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${CPACK_PACKAGE_NAME})

set(VOSKAR_TOOLS_INSTALLED)
foreach(tool ${VOSKAR_STANDINS} mkdemo)
  list(APPEND VOSKAR_TOOLS_INSTALLED ${VOSKAR_TOOLS_DIR}/${tool})
endforeach()
string(REPLACE ";" " " VOSKAR_TOOLS_INSTALLED "${VOSKAR_TOOLS_INSTALLED}")
# Stripped programs (the package's) lose the compilers' .comment and .note
# sections too, as dh_strip does it; this runs after every program is in place.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f bin/voskar bin/kelpo bin/kelpotab bin/dosshell ${VOSKAR_TOOLS_INSTALLED})
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${f}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

include(CPack)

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

voskar installs and un-installs the Voskar TC in a DOOM 1.2 or 1.666
directory; kelpo writes the records of a string table into DOOM.EXE; kelpotab
makes and checks string tables; dosshell is the DOS-style command interpreter
that voskar runs its commands through.

Also included, for trying the installer out without DOOM: mkdemo, which makes
a demo DOOM directory, and dehacked, dmgraph and dmadds, stand-ins for the DOS
editing tools (not the real tools).")
set(CPACK_PACKAGE_CONTACT "Voskar TC porting team <voskar-tc@localhost>")
set(VOSKAR_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSKAR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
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

include(CPack)

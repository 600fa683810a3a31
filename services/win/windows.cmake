# The Windows side of dos_services (included from services/CMakeLists.txt).
target_sources(dos_services PRIVATE
  win/terminal_display.cpp
  win/terminal_mode.cpp
  win/terminal_size.cpp
  win/keyboard.cpp
  win/child_process.cpp
  win/dos_session.cpp
  win/session_files.cpp
  win/command_screen.cpp
  win/whole_file.cpp
  win/file_copy.cpp
  win/directory_lock.cpp
  win/directory_owner.cpp
  win/temporary_directory.cpp
  win/host_file.cpp
  win/host_attributes.cpp
  win/free_space.cpp
  win/coarse_clock.cpp
  win/host_path.cpp
  win/win_text.cpp
  win/binary_mode.cpp
  win/rename_replaces.cpp
  win/own_console.cpp
  win/host_text.cpp
)
target_include_directories(dos_services PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win)
# NtQueryInformationFile (host_file.cpp).
target_link_libraries(dos_services PRIVATE ntdll)

# Every source that links the services: 64-bit off_t and stat sizes, and
# access() that lets X_OK pass (a program is any file that may be read).
target_compile_definitions(dos_services PUBLIC _FILE_OFFSET_BITS=64 __USE_MINGW_ACCESS
                                                WIN32_LEAN_AND_MEAN NOMINMAX)

# rename() replaces an existing file, as on POSIX (rename_replaces.cpp). Files
# open in binary mode by default: binary_mode.cpp.
target_link_options(dos_services INTERFACE -Wl,--wrap=rename)

# Every program carries the manifest of utf8.rc (UTF-8 as its ANSI code
# page), linked in as an object of its own.
set(VOSKAR_MANIFEST_OBJECT ${CMAKE_CURRENT_BINARY_DIR}/utf8_manifest.o)
add_custom_command(
  OUTPUT ${VOSKAR_MANIFEST_OBJECT}
  COMMAND ${CMAKE_RC_COMPILER} -O coff -I ${CMAKE_CURRENT_SOURCE_DIR}/win
          ${CMAKE_CURRENT_SOURCE_DIR}/win/utf8.rc -o ${VOSKAR_MANIFEST_OBJECT}
  DEPENDS win/utf8.rc win/utf8.manifest
  VERBATIM)
add_custom_target(utf8_manifest DEPENDS ${VOSKAR_MANIFEST_OBJECT})
add_dependencies(dos_services utf8_manifest)
target_link_options(dos_services INTERFACE ${VOSKAR_MANIFEST_OBJECT})

# Version information in every program (version.rc.in, compiled by windres
# as CMake's RC language): its name, description and the project's version.
enable_language(RC)
function(voskar_version_resource target description)
  set(VOSKAR_RC_NAME ${target})
  set(VOSKAR_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/services/win/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

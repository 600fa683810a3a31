# The Windows side of dos_services (included from services/CMakeLists.txt):
# the POSIX console, keyboard and child process files make way for these.
get_target_property(posix_sources dos_services SOURCES)
list(REMOVE_ITEM posix_sources terminal_display.cpp terminal_mode.cpp keyboard.cpp
     child_process.cpp)
set_property(TARGET dos_services PROPERTY SOURCES ${posix_sources})
target_sources(dos_services PRIVATE
  win/terminal_display.cpp
  win/terminal_mode.cpp
  win/keyboard.cpp
  win/child_process.cpp
  win/posix_compat.cpp
  win/compat_files.cpp
  win/win_text.cpp
  win/binary_mode.cpp
)
target_include_directories(dos_services PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/win)

# Every source that links the services is built against the same POSIX
# subset: the missing calls (posix_compat.h, ahead of each file) and headers
# (compat/), 64-bit off_t and stat sizes, and access() that lets X_OK pass.
target_include_directories(dos_services SYSTEM PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/win/compat)
target_compile_definitions(dos_services PUBLIC _FILE_OFFSET_BITS=64 __USE_MINGW_ACCESS
                                                WIN32_LEAN_AND_MEAN NOMINMAX)
target_compile_options(dos_services PUBLIC
                       "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/win/posix_compat.h")

# rename() replaces an existing file, as on POSIX (posix_compat.cpp). Files
# open in binary mode by default: binary_mode.cpp.
target_link_options(dos_services INTERFACE -Wl,--wrap=rename)

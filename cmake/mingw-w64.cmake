# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, for std::thread), statically linked so that the programs run on a
# Windows without the compiler's run-time DLLs:
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The tests run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, scripts/wine-run.sh).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOSKAR_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VOSKAR_MINGW_PREFIX}-gcc-posix ${VOSKAR_MINGW_PREFIX}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${VOSKAR_MINGW_PREFIX}-g++-posix ${VOSKAR_MINGW_PREFIX}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${VOSKAR_MINGW_PREFIX}-windres)
find_program(CMAKE_STRIP NAMES ${VOSKAR_MINGW_PREFIX}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${VOSKAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libgcc, libstdc++ or winpthread DLL beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Unit tests and program tests run through Wine; the script keeps one
# wineserver running so that each test does not wait for it to start and stop.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

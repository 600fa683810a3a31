#!/bin/sh
# Runs a Windows program of the cross build under Wine, for CTest
# (CMAKE_CROSSCOMPILING_EMULATOR) and scripts/windows.sh. One prefix for the
# build (VOSKAR_WINEPREFIX, which windows.sh sets to one in the build
# directory, else ~/.cache/voskar-wine) and one wineserver
# kept running between programs (-p30), so that no test waits for Wine to
# start or wind down.
set -e
export WINEPREFIX="${VOSKAR_WINEPREFIX:-${HOME:-/tmp}/.cache/voskar-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs: the programs need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
# A new prefix is made once, by the first program, while any other that
# starts meanwhile waits for it. The prefix is ready only when the wineserver
# that made it has written its registry (system.reg, when it ends): before
# that, every program would start a wineboot of its own, several at once on
# a busy machine, the first tests with them.
ready="$WINEPREFIX/.voskar-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$WINEPREFIX"
  exec 9>>"$WINEPREFIX/.voskar-init.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      # Until its wineserver has ended and saved the registry.
      timeout 120 "$(dirname "$wine")/wineserver" -w 2>/dev/null ||
        timeout 120 wineserver -w 2>/dev/null || true
    fi
    [ -f "$WINEPREFIX/system.reg" ] && : >"$ready"
  fi
  # The lock is not handed on to Wine, nor to the wineserver it starts.
  exec 9>&-
fi
# Kept for 30 s after the last program ends, so that it also goes away.
"$(dirname "$wine")/wineserver" -p30 2>/dev/null || wineserver -p30 2>/dev/null || true
exec "$wine" "$@"

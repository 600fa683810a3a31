#!/bin/sh
# Runs a Windows program of the cross build under Wine, for CTest
# (CMAKE_CROSSCOMPILING_EMULATOR) and scripts/windows.sh. One prefix for the
# build (VOSKAR_WINEPREFIX, else ~/.cache/voskar-wine) and one wineserver
# kept running between programs (-p30), so that no test waits for Wine to
# start or wind down.
set -e
export WINEPREFIX="${VOSKAR_WINEPREFIX:-${HOME:-/tmp}/.cache/voskar-wine}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer dialogs: the programs need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi
# Kept for 30 s after the last program ends, so that it also goes away.
"$(dirname "$wine")/wineserver" -p30 2>/dev/null || wineserver -p30 2>/dev/null || true
exec "$wine" "$@"

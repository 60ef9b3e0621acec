#!/bin/sh
# Runs a Windows program under Wine in a 32-bit prefix of its own:
#   wine-run.sh PREFIX program.exe [arguments]
# The prefix is made on first use, once, under a lock, so that programs
# started side by side (ctest -j) never make it twice.
set -e
prefix=$1
shift
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.ready" ]; then
      rm -rf "$prefix"
      wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"

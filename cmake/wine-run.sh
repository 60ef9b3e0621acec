#!/bin/sh
# Runs a Windows program under Wine in a 32-bit prefix of its own:
#   wine-run.sh PREFIX program.exe [arguments]
# The prefix is made on first use, once, under a lock, so that programs
# started side by side (ctest -j) never make it twice.
set -e
prefix=$1
shift
# The caller's own DLL overrides (a test's stand-in library) are kept.
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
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
# No window manager runs on the tests' X display: Wine's windows are made
# its own (unmanaged, drawn with their frames and captions), so that a
# window closing does not wait for a manager's answer (2 s each).
if [ ! -f "$prefix/.unmanaged" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.unmanaged" ]; then
      # (Not in a folder that may hold a reg.exe of a test's own.)
      cd "$prefix" && wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
      touch "$prefix/.unmanaged"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"

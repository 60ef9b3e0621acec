#!/bin/sh
# Starts the Wine server of the build's prefix for the test run, with no
# test's output attached to it:
#   wine_server.sh PREFIX WINDOW_PROGRAM.exe EMULATOR...
# A server (and the desktop process) that a test starts holds that test's
# output pipe open until it ends, a few seconds after the test: ctest waits
# that long on every case. Started here, it stays for the run, ending two
# minutes after the last program (or at "wineserver -k" after the run).
set -u
prefix=$1
program=$2
shift 2
export WINEPREFIX="$prefix" WINEARCH=win32 WINEDEBUG=-all
# The prefix made, once (the emulator does that), and its first server gone.
"$@" cmd /c exit >/dev/null 2>&1 </dev/null
wineserver -w
# Refused when a program of a test running beside this one has already
# started one: the run is slower then, never wrong.
wineserver -p120 >/dev/null 2>&1 </dev/null || true
# The system processes and the desktop, started by a program that opens a
# window (and closes it again).
"$@" "$program" --gtest_filter=WindowTakeOver.NoHandleYetThenTheFirstHandleIsTakenOver \
  >/dev/null 2>&1 </dev/null
echo "Wine server of $prefix running"

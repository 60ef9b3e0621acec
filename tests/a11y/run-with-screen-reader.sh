#!/bin/sh
# Runs a command with a screen reader on the display: a private sound
# server, session bus, accessibility bus and Orca, all stopped again when
# the command ends. Exits 77 (a skipped test) when the machine has no screen
# reader; scripts/install-deps.sh installs one.
#
#   run-with-screen-reader.sh [--workdir=DIR] CMD [ARG...]
#
# DISPLAY must name an X server (the test suite runs under xvfb-run). The
# command finds the stack's folder in $QUENTA_A11Y_WORKDIR and Orca's speech
# in its orca-debug.log (tests/a11y/screen_reader.py reads it). Without
# --workdir the folder is a temporary one, removed after a run that passed;
# QUENTA_A11Y_KEEP=1 keeps it.
HERE=$(cd "$(dirname "$0")" && pwd)
# pyatspi is a Debian package: only the system's Python has it.
PYTHON=/usr/bin/python3
if [ ! -x "$PYTHON" ]; then
  echo "skipped: no $PYTHON"
  exit 77
fi
case "$1" in
  --workdir=*) WORKDIR_ARG=$1; shift ;;
  *) WORKDIR_ARG= ;;
esac
exec "$PYTHON" "$HERE/screen_reader.py" run $WORKDIR_ARG -- "$@"

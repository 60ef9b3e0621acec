#!/bin/sh
# Builds the 32-bit Windows component (mingw-w64 cross build) and runs its
# tests under Wine, with an X server of their own for the real windows.
# Installs the toolchain and Wine, and builds OpenSSL and wxMSW from Debian's
# source packages into a cache outside the checkout the first time
# (scripts/install-windows-deps.sh); later runs reuse the cache.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
./scripts/install-windows-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)
DIR="$ROOT/build/win32"
cmake -S "$ROOT" -B "$DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTA_BUILD_TESTS=ON >/dev/null
cmake --build "$DIR" -j"$JOBS"
# No Wine server may outlive the run (it would hold the prefix and the
# display's clients): it is stopped while the X server is still there, so
# that Wine's desktop process goes before its display.
cd "$DIR"
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
  status=0
  ctest --output-on-failure --no-tests=error -j"$1" || status=$?
  WINEPREFIX="$PWD/wineprefix" wineserver -k 2>/dev/null
  exit $status' sh "$JOBS"

#!/bin/sh
# Builds the Release configuration and the Debian package quenta-sign for a bank.
#
#   scripts/package.sh [--key KEY.pem] [--build SERIAL] [--extension-url URL]
#                      ALLOWED_ORIGINS [BUILD_DIR]
#
# ALLOWED_ORIGINS: the bank origins the browser extension serves, comma
# separated ("https://bank.example,https://test.bank.example"). The package
# lands in BUILD_DIR (default build/package).
#
# --key: the bank's extension signing key (RSA, PEM). It fixes the extension
#   id and signs the CRX. Default: $QUENTA_SIGN_HOME/extension-key.pem, where
#   QUENTA_SIGN_HOME defaults to ~/.config/quenta-sign; created there on first
#   use. Keep it safe and outside the source tree: a later build with another
#   key is another extension for every browser.
# --build: the build serial (1-65535); package version 1.3.0.85+SERIAL,
#   extension version 1.3.85.SERIAL. Default: one more than the last serial
#   recorded in $QUENTA_SIGN_HOME/build-serial, so every build for the bank
#   upgrades the one before.
# --extension-url: where the bank serves update.xml and the CRX
#   ("https://bank.example/quenta-sign"). With it the package installs the
#   policy that makes Chrome, Edge and Chromium install the extension from
#   there, and BUILD_DIR/extension-deploy/ holds the two files to put there.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
STATE=${QUENTA_SIGN_HOME:-${XDG_CONFIG_HOME:-$HOME/.config}/quenta-sign}
KEY=""
SERIAL=""
URL=""
usage() {
  echo "usage: $0 [--key KEY.pem] [--build SERIAL] [--extension-url URL] ALLOWED_ORIGINS [BUILD_DIR]" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; KEY=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; SERIAL=$2; shift 2 ;;
    --extension-url) [ $# -ge 2 ] || usage; URL=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
ORIGINS=${1:-${QUENTA_ALLOWED_ORIGINS:-}}
DIR=${2:-build/package}
[ -n "$ORIGINS" ] || usage
JOBS=$(nproc 2>/dev/null || echo 2)

# The bank's signing key and the build serial.
. scripts/package-state.sh

cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUENTA_BUILD_TESTS=OFF -DQUENTA_SANITIZE=OFF "-DQUENTA_ALLOWED_ORIGINS=$ORIGINS" \
  "-DQUENTA_BUILD_SERIAL=$SERIAL" "-DQUENTA_EXTENSION_KEY=$KEY" "-DQUENTA_EXTENSION_URL=$URL"
cmake --build "$DIR" -j"$JOBS"
rm -f "$DIR"/quenta-sign_*.deb
(cd "$DIR" && cpack -G DEB)
for deb in "$DIR"/quenta-sign_*.deb; do
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
  sh "$ROOT/scripts/check-package.sh" "$deb"
  echo "Package: $deb"
done
echo "Extension id: $(cat "$DIR/webext/extension-id")"
if [ -n "$URL" ]; then
  echo "Serve these files from $URL/:"
  ls -1 "$DIR/extension-deploy/"
fi

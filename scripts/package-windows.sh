#!/bin/sh
# Builds the Windows installer (MSI) of Quenta Sign for a bank, from the
# 32-bit Windows build, with msitools' wixl.
#
#   scripts/package-windows.sh [--key KEY.pem] [--build SERIAL] [--extension-url URL]
#       [--route policy|store|both] [--store-id ID] [--edge-store-id ID]
#       [--windows-build DIR] [--out DIR] [--no-compile] ALLOWED_ORIGINS...
#
# ALLOWED_ORIGINS: the bank origins the browser extension serves, as
# separate arguments or comma separated ("https://bank.example").
#
# --key, --build, --extension-url: as scripts/package.sh. The key (default
#   $QUENTA_SIGN_HOME/extension-key.pem, created on first use, never inside
#   the source tree) fixes the extension id and signs the CRX; the serial
#   (default one more than the last in $QUENTA_SIGN_HOME/build-serial) makes
#   MSI version MAJOR.MINOR.SERIAL (1.3.SERIAL) and extension version
#   1.3.85.SERIAL.
# --route: which ways of bringing the extension to Chrome and Edge the
#   package carries (docs/packaging-windows.md):
#     policy  the bank's CRX forced by policy from URL/update.xml (needs
#             --extension-url; honoured on domain-joined machines)
#     store   the published extension offered from the browsers' stores
#     both    both; the one used is chosen at install time
#   Default: policy with --extension-url, store without. The installer's
#   ROUTE property (policy, store or none) picks the route at install time;
#   its default is policy for "both".
# --store-id: the Chrome Web Store id of the published extension (default:
#   the id of the bank's key, which the store keeps for an upload that
#   carries the key); --edge-store-id: Edge Add-ons' id (default: the same).
# --windows-build: the Windows build folder (default build/win32, made
#   with cmake/toolchain-mingw32.cmake); the three programs are built there
#   first unless --no-compile.
# --out: where the MSI goes (default build/package-windows).
#
# The Firefox add-on: as on Linux, QUENTA_FIREFOX_XPI may name this build's
# XPI signed by Mozilla, which is then installed in place of the unsigned one.
set -e
cd "$(dirname "$0")/.."
ROOT=$(pwd)
STATE=${QUENTA_SIGN_HOME:-${XDG_CONFIG_HOME:-$HOME/.config}/quenta-sign}
KEY=""
SERIAL=""
URL=""
ROUTE=""
STORE_ID=""
EDGE_STORE_ID=""
WINBUILD=build/win32
OUT=build/package-windows
COMPILE=yes
usage() {
  echo "usage: $0 [--key KEY.pem] [--build SERIAL] [--extension-url URL] [--route policy|store|both]" >&2
  echo "          [--store-id ID] [--edge-store-id ID] [--windows-build DIR] [--out DIR] [--no-compile]" >&2
  echo "          ALLOWED_ORIGINS..." >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --key) [ $# -ge 2 ] || usage; KEY=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; SERIAL=$2; shift 2 ;;
    --extension-url) [ $# -ge 2 ] || usage; URL=$2; shift 2 ;;
    --route) [ $# -ge 2 ] || usage; ROUTE=$2; shift 2 ;;
    --store-id) [ $# -ge 2 ] || usage; STORE_ID=$2; shift 2 ;;
    --edge-store-id) [ $# -ge 2 ] || usage; EDGE_STORE_ID=$2; shift 2 ;;
    --windows-build) [ $# -ge 2 ] || usage; WINBUILD=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || usage; OUT=$2; shift 2 ;;
    --no-compile) COMPILE=no; shift ;;
    --*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
ORIGINS=$(echo "$*" | tr ' ' ',')
[ -n "$ROUTE" ] || { if [ -n "$URL" ]; then ROUTE=policy; else ROUTE=store; fi; }
case "$ROUTE" in
  policy) POLICY=yes STORE=no DEFAULT_ROUTE=policy ;;
  store) POLICY=no STORE=yes DEFAULT_ROUTE=store ;;
  both) POLICY=yes STORE=yes DEFAULT_ROUTE=policy ;;
  *) echo "$0: --route is policy, store or both: $ROUTE" >&2; exit 2 ;;
esac
if [ $POLICY = yes ]; then
  [ -n "$URL" ] || { echo "$0: the policy route needs --extension-url (where the bank serves the CRX)" >&2; exit 2; }
  printf '%s' "$URL" | grep -Eq '^https?://[^"\\;&#<> ]+$' ||
    { echo "$0: --extension-url is not an http(s) URL: $URL" >&2; exit 2; }
  URL=$(printf '%s' "$URL" | sed 's#/*$##')
fi
for id in "$STORE_ID" "$EDGE_STORE_ID"; do
  [ -z "$id" ] || printf '%s' "$id" | grep -Eq '^[a-p]{32}$' ||
    { echo "$0: not an extension id (32 letters a-p): $id" >&2; exit 2; }
done

# The bank's signing key and the build serial.
. scripts/package-state.sh

# Versions from the project: 1.3.0.85 -> MSI 1.3.SERIAL (MSI compares three
# numbers, the first two at most 255), extension 1.3.85.SERIAL.
COMPONENT_VERSION=$(sed -n 's/^project(QuentaSign VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r MAJOR MINOR PATCH TWEAK <<EOF
$COMPONENT_VERSION
EOF
[ -n "$TWEAK" ] && [ "$PATCH" = 0 ] && [ "$MAJOR" -le 255 ] && [ "$MINOR" -le 255 ] ||
  { echo "$0: the version scheme needs MAJOR.MINOR.0.TWEAK (at most 255.255): $COMPONENT_VERSION" >&2; exit 1; }
MSI_VERSION=$MAJOR.$MINOR.$SERIAL
EXTENSION_VERSION=$MAJOR.$MINOR.$TWEAK.$SERIAL

# The programs.
if [ $COMPILE = yes ]; then
  if [ ! -f "$WINBUILD/CMakeCache.txt" ]; then
    ./scripts/install-windows-deps.sh
    cmake -S . -B "$WINBUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQUENTA_BUILD_TESTS=OFF
  fi
  cmake --build "$WINBUILD" -j"$(nproc 2>/dev/null || echo 2)" --target nporlisktarn quenta-nmhost quenta-keytool
fi
DLL=$WINBUILD/NPOrliskTarn.dll
HOST=$WINBUILD/quenta-nmhost.exe
KEYTOOL=$WINBUILD/tools/quenta-keytool/quenta-keytool.exe
for f in "$DLL" "$HOST" "$KEYTOOL"; do
  [ -f "$f" ] || { echo "$0: not built: $f" >&2; exit 1; }
done

# What goes into the package, laid out as installed.
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
WORK=$OUT/work
STAGE=$WORK/stage
rm -rf "$WORK"
mkdir -p "$STAGE/extension" "$STAGE/norvale/quenta"
for f in "$DLL" "$HOST" "$KEYTOOL"; do
  i686-w64-mingw32-strip -o "$STAGE/$(basename "$f")" "$f"
done

set -- --host quenta-nmhost.exe --key "$KEY" --version "$EXTENSION_VERSION"
[ $POLICY = no ] || set -- "$@" --update-url "$URL/update.xml"
EXTENSION_ID=$(python3 scripts/pack-crx.py --key "$KEY" --print-id)
CHROME_STORE_ID=${STORE_ID:-$EXTENSION_ID}
EDGE_STORE_ID=${EDGE_STORE_ID:-$CHROME_STORE_ID}
[ $STORE = no ] || set -- "$@" --store-id "$CHROME_STORE_ID" --store-id "$EDGE_STORE_ID"
sh scripts/make-extension.sh "$@" "$ORIGINS" "$WORK/webext"
[ "$(cat "$WORK/webext/extension-id")" = "$EXTENSION_ID" ] ||
  { echo "$0: the extension id of make-extension.sh and pack-crx.py differ" >&2; exit 1; }
cp "$WORK/webext/extension-id" "$STAGE/extension/"
cp "$WORK/webext/native-messaging-hosts/chromium/norvale.quenta.sign.json" "$STAGE/norvale.quenta.sign.chromium.json"
cp "$WORK/webext/native-messaging-hosts/firefox/norvale.quenta.sign.json" "$STAGE/norvale.quenta.sign.firefox.json"
sh scripts/make-xpi.sh "$WORK/webext/firefox" "$STAGE/extension/quenta-sign.xpi"
if [ -n "${QUENTA_FIREFOX_XPI:-}" ]; then
  cmake -DSIGNED="$QUENTA_FIREFOX_XPI" -DBUILT="$WORK/webext/firefox" -DWORK="$WORK/signed-check" \
    -DOUT="$STAGE/extension/quenta-sign.xpi" -P packaging/check-signed-xpi.cmake
fi
CRX=quenta-sign-$EXTENSION_VERSION.crx
if [ $POLICY = yes ]; then
  python3 scripts/pack-crx.py --key "$KEY" --dir "$WORK/webext/chromium" --out "$STAGE/extension/$CRX" \
    --update-xml "$STAGE/extension/update.xml" --codebase "$URL/$CRX"
  rm -rf "$OUT/extension-deploy"
  mkdir -p "$OUT/extension-deploy"
  cp "$STAGE/extension/$CRX" "$STAGE/extension/update.xml" "$OUT/extension-deploy/"
fi
# The machine's list of allowed sites.
{
  echo "# Sites allowed to use the signing component on this computer, one origin a line."
  printf '%s\n' "$ORIGINS" | tr ',' '\n' | sed '/^$/d'
} | sed 's/$/\r/' > "$STAGE/norvale/quenta/allowed-origins"

MSI=$OUT/quenta-sign-$COMPONENT_VERSION+$SERIAL-x86.msi
rm -f "$MSI"
# wixl finds the files relative to the folder it runs in (it refuses
# absolute Source paths).
(cd "$WORK" && wixl -a x86 -o "$MSI" \
  -D Version="$MSI_VERSION" -D ComponentVersion="$COMPONENT_VERSION" -D Stage=stage \
  -D ExtensionId="$EXTENSION_ID" -D Crx="$CRX" -D UpdateUrl="$URL/update.xml" \
  -D ChromeStoreId="$CHROME_STORE_ID" -D EdgeStoreId="$EDGE_STORE_ID" \
  -D PolicyRoute=$POLICY -D StoreRoute=$STORE -D Route=$DEFAULT_ROUTE \
  "$ROOT/packaging/windows/quenta-sign.wxs")
python3 packaging/windows/msi-conditions.py "$MSI" "$WORK/tables"
echo "Package: $MSI (MSI version $MSI_VERSION, extension $EXTENSION_VERSION, default ROUTE=$DEFAULT_ROUTE)"
echo "Extension id: $EXTENSION_ID"
[ $STORE = no ] || echo "Store ids: Chrome $CHROME_STORE_ID, Edge $EDGE_STORE_ID"
if [ $POLICY = yes ]; then
  echo "Serve these files from $URL/:"
  ls -1 "$OUT/extension-deploy/"
fi

# Sourced by package.sh and package-windows.sh, from the checkout's root,
# with STATE (the packager's own folder, outside the checkout) and the
# options KEY and SERIAL (either may be empty) set. Afterwards KEY is the
# absolute path of the bank's extension signing key and SERIAL this
# build's serial, recorded in $STATE/build-serial when it is the highest so
# far (the Debian package and the MSI count the same serials).

# The nearest folder of a path that exists, resolved (a path's missing
# part can hold no link).
existing_dir() {
  d=$1
  while [ ! -d "$d" ]; do d=$(dirname "$d"); done
  (cd "$d" && pwd -P)
}
inside_tree() {
  case "$1/" in "$(pwd -P)"/*) return 0 ;; esac
  return 1
}

# The signing key: created on first use, never inside the source tree
# (where `git add -A` would take it): the place is checked before anything
# is written there.
if [ -z "$KEY" ]; then
  KEY=$STATE/extension-key.pem
  if [ ! -f "$KEY" ]; then
    if inside_tree "$(existing_dir "$STATE")"; then
      echo "$0: keep the signing key outside the source tree: $STATE lies inside it" >&2
      exit 2
    fi
    mkdir -p "$STATE"
    (umask 077 && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$KEY" 2>/dev/null)
    echo "package: created the extension signing key $KEY; back it up, every later build needs it"
  fi
fi
[ -f "$KEY" ] || { echo "$0: no such key: $KEY" >&2; exit 2; }
KEY=$(cd "$(dirname "$KEY")" && pwd -P)/$(basename "$KEY")
case "$KEY" in
  "$(pwd -P)"/*) echo "$0: keep the signing key outside the source tree: $KEY" >&2; exit 2 ;;
esac

# The build serial.
if [ -z "$SERIAL" ]; then
  last=0
  [ -f "$STATE/build-serial" ] && last=$(cat "$STATE/build-serial")
  SERIAL=$((last + 1))
fi
case "$SERIAL" in
  ''|*[!0-9]*|0*) echo "$0: the build serial must be a number 1-65535: $SERIAL" >&2; exit 2 ;;
esac
[ "$SERIAL" -le 65535 ] || { echo "$0: the build serial must be a number 1-65535: $SERIAL" >&2; exit 2; }
mkdir -p "$STATE"
last=0
[ -f "$STATE/build-serial" ] && last=$(cat "$STATE/build-serial")
[ "$SERIAL" -le "$last" ] || echo "$SERIAL" > "$STATE/build-serial"

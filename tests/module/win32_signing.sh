#!/bin/sh
# The build machine's side of the Windows signing tests (win32_signing_test.cpp).
#
#   win32_signing.sh make WORK PASSWORD KEYTOOL.exe EMULATOR...
#       a 2048-bit RSA key from the openssl tool (key.pem, pub.pem), wrapped
#       by the Windows key tool run under the emulator with PASSWORD (key.hex)
#   win32_signing.sh verify WORK SCREENSHOTS
#       the openssl tool verifies what the tests signed under Windows:
#       sign.sig (Sign, SHA-256) and sign2.sig (Sign2, SHA-1) over order.bin;
#       the screen pictures taken there (BMP) are kept as PNG as well
set -eu
step=$1
work=$2
shift 2
case "$step" in
make)
  password=$1
  keytool=$2
  shift 2
  rm -rf "$work"
  mkdir -p "$work"
  openssl genrsa -out "$work/key.pem" 2048 2>/dev/null
  openssl rsa -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null
  QUENTA_KEY_PASSWORD=$password "$@" "$keytool" wrap --in "$work/key.pem" --hex >"$work/key.hex"
  grep -Eq '^[0-9A-Fa-f]+[[:space:]]*$' "$work/key.hex" || {
    echo "the key tool gave no wrapped key:" >&2
    head -c 200 "$work/key.hex" >&2
    exit 1
  }
  echo "key made and wrapped in $work"
  ;;
verify)
  shots=$1
  if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: nothing was signed in the windows (run under xvfb-run)"
    exit 77
  fi
  failed=0
  for case in "sign.sig sha256 Sign" "sign2.sig sha1 Sign2"; do
    set -- $case
    if [ ! -s "$work/$1" ]; then
      echo "$3: no signature ($work/$1)" >&2
      failed=1
    elif openssl dgst "-$2" -verify "$work/pub.pem" -signature "$work/$1" "$work/order.bin"; then
      echo "$3: verified by $(openssl version | cut -d' ' -f1-2) with $2"
    else
      echo "$3: the signature does not verify" >&2
      failed=1
    fi
  done
  if command -v convert >/dev/null 2>&1; then
    for bmp in "$shots"/*.bmp; do
      [ -f "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && echo "screenshot ${bmp%.bmp}.png"
    done
  fi
  exit $failed
  ;;
*)
  echo "usage: win32_signing.sh make|verify WORK ..." >&2
  exit 1
  ;;
esac

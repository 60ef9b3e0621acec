#!/bin/sh
# The build machine's side of the Windows token test (win32_token_test.cpp).
#
#   win32_token.sh make WORK SOFTHSM_DIR EMULATOR...
#       a SoftHSM2 store of its own in WORK (softhsm2.conf, its token folder
#       named by a Windows path) with one token initialised by SoftHSM2's
#       own softhsm2-util.exe run under the emulator; the token's slot
#       description, which the test's reader is named after (reader.txt),
#       and the module file the machine settings name (module.txt: a copy
#       of SOFTHSM_DIR/pkcs11.dll in WORK); the prefix takes the stand-in
#       winscard.dll beside the test program for that program
#   win32_token.sh verify WORK SCREENSHOTS
#       the openssl tool verifies what the token signed under Windows with
#       the key it generated there: token.sig (the first PIN) and
#       token-new-pin.sig (the changed PIN) over order.bin, with the public
#       key the page was given (public.hex: modulus length, modulus,
#       exponent length, exponent; lengths little-endian); the screen
#       pictures taken there (BMP) are kept as PNG as well
set -eu
step=$1
work=$2
shift 2
case "$step" in
make)
  softhsm=$1
  shift
  rm -rf "$work"
  mkdir -p "$work/tokens"
  cp "$softhsm/pkcs11.dll" "$work/pkcs11.dll"
  windows() { printf 'Z:%s' "$1" | tr / '\\'; }
  printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
    "$(windows "$work/tokens")" >"$work/softhsm2.conf"
  export SOFTHSM2_CONF="$(windows "$work/softhsm2.conf")"
  util="$softhsm/softhsm2-util.exe"
  "$@" "$util" --module "$(windows "$work/pkcs11.dll")" --init-token --free --label Firma \
    --so-pin 12345678 --pin 1234
  # The initialised token's slot: SoftHSM gives it a slot of its own,
  # described by the token's serial number.
  "$@" "$util" --module "$(windows "$work/pkcs11.dll")" --show-slots | tr -d '\r' >"$work/slots.txt"
  awk '/^Slot /{d=""} /Description:/{sub(/^[^:]*: */,""); sub(/ *$/,""); d=$0}
       /Label:/{sub(/^[^:]*: */,""); sub(/ *$/,""); if ($0 == "Firma") {print d; exit}}' \
    "$work/slots.txt" >"$work/reader.txt"
  [ -s "$work/reader.txt" ] || { echo "no initialised token in:" >&2; cat "$work/slots.txt" >&2; exit 1; }
  printf '%s\n' "$work/pkcs11.dll" >"$work/module.txt"
  # The test program takes the stand-in winscard.dll beside it before the
  # prefix's own (Wine's is stubs).
  "$@" reg add 'HKCU\Software\Wine\AppDefaults\module_token_tests.exe\DllOverrides' \
    /v winscard /d native /f >/dev/null
  echo "token initialised in $work: reader \"$(cat "$work/reader.txt")\""
  ;;
verify)
  shots=$1
  if [ -z "${DISPLAY:-}" ]; then
    echo "no X display: nothing was signed in the windows (run under xvfb-run)"
    exit 77
  fi
  [ -s "$work/public.hex" ] || { echo "no public key from the page ($work/public.hex)" >&2; exit 1; }
  # The record's fields: 4-byte little-endian lengths before the modulus
  # and the exponent.
  hex=$(tr -d ' \r\n' <"$work/public.hex")
  le32() { echo "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
  n_len=$((0x$(le32 "$(echo "$hex" | cut -c1-8)")))
  n=$(echo "$hex" | cut -c9-$((8 + 2 * n_len)))
  rest=$(echo "$hex" | cut -c$((9 + 2 * n_len))-)
  e_len=$((0x$(le32 "$(echo "$rest" | cut -c1-8)")))
  e=$(echo "$rest" | cut -c9-$((8 + 2 * e_len)))
  printf 'asn1=SEQUENCE:key\n[key]\nn=INTEGER:0x%s\ne=INTEGER:0x%s\n' "$n" "$e" >"$work/public.cnf"
  openssl asn1parse -genconf "$work/public.cnf" -out "$work/public.der" -noout
  openssl rsa -RSAPublicKey_in -inform DER -in "$work/public.der" -pubout -out "$work/public.pem" 2>/dev/null
  failed=0
  for case in "token.sig the first PIN" "token-new-pin.sig the changed PIN"; do
    set -- $case
    sig=$1
    shift
    if [ ! -s "$work/$sig" ]; then
      echo "signed with $*: no signature ($work/$sig)" >&2
      failed=1
    elif openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/$sig" "$work/order.bin"; then
      echo "signed with $*: verified by $(openssl version | cut -d' ' -f1-2) with the token's ${n_len}-byte modulus"
    else
      echo "signed with $*: the signature does not verify" >&2
      failed=1
    fi
  done
  if command -v convert >/dev/null 2>&1; then
    for bmp in "$shots"/token_*.bmp; do
      [ -f "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" && echo "screenshot ${bmp%.bmp}.png"
    done
  fi
  exit $failed
  ;;
*)
  echo "usage: win32_token.sh make|verify WORK ..." >&2
  exit 1
  ;;
esac

#!/bin/sh
# The key tool for Windows, run under Wine, against Linux openssl: a key
# wrapped into the own format and unwrapped again is the same RSA key, a
# wrong password is refused with the key exit code, and the digests of the
# plain key and of the wrapped file agree.
#   keytool_wine_test.sh WINE_RUN PREFIX KEYTOOL_EXE WORK_DIR
set -e
wine_run=$1 prefix=$2 tool=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
run() { "$wine_run" "$prefix" "$tool" "$@"; }

openssl genrsa -out "$work/key.pem" 1024 2>/dev/null
run wrap --in "$work/key.pem" --out "$work/key.prv" --password "tajne haslo 1"
grep -q "BEGIN DATA" "$work/key.prv"
run unwrap --in "$work/key.prv" --out "$work/back.pem" --password "tajne haslo 1"
want=$(openssl rsa -in "$work/key.pem" -noout -modulus)
got=$(openssl rsa -in "$work/back.pem" -noout -modulus)
[ "$want" = "$got" ] || { echo "unwrapped key differs"; exit 1; }

status=0
run unwrap --in "$work/key.prv" --out "$work/wrong.pem" --password "inne" 2>/dev/null || status=$?
[ "$status" = 3 ] || { echo "wrong password: exit $status, expected 3"; exit 1; }

plain=$(run digest --in "$work/key.pem" | tr -d '\r')
wrapped=$(run digest --in "$work/key.prv" --password "tajne haslo 1" | tr -d '\r')
[ -n "$plain" ] && [ "$plain" = "$wrapped" ] || { echo "digests differ: $plain / $wrapped"; exit 1; }
echo "key tool under Wine: wrap, unwrap and digest agree with openssl"

#!/bin/sh
# The certificate store on CryptoAPI under Wine, against Linux openssl: the
# key, the certificates, the PFX imported into "MY" and a block encrypted
# with PKCS#1 v1.5 padding are made here; the test program signs and
# decrypts through the store; openssl verifies the signatures it wrote.
#   cert_store_cryptoapi_wine_test.sh WINE_RUN PREFIX TEST_EXE WORK_DIR
set -e
wine_run=$1 prefix=$2 tests=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"

subject="/C=PL/O=Bank testowy/CN=Jan Kowalski"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 30 -subj "$subject" \
  2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-key.pem -out other.pem -days 30 \
  -subj "/CN=Other" 2>/dev/null
openssl x509 -in other.pem -outform DER -out other.der
# The algorithms every CryptoAPI version imports.
openssl pkcs12 -export -inkey key.pem -in cert.pem -out key.pfx -passout pass:test \
  -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
openssl x509 -in cert.pem -pubkey -noout >pub.pem
printf 'Przelew 1234,56 PLN na rachunek 12 3456 7890' >data.txt
printf 'klucz sesji 0123456789abcdef' >secret.txt
openssl pkeyutl -encrypt -pubin -inkey pub.pem -pkeyopt rsa_padding_mode:pkcs1 -in secret.txt \
  -out enc.bin

QUENTA_CERT_STORE_WORK="$work" "$wine_run" "$prefix" "$tests"

for digest in sha1 sha256; do
  openssl dgst -$digest -verify pub.pem -signature sig-$digest.bin data.txt
done
echo "CryptoAPI store under Wine: SHA-1 and SHA-256 signatures verified by openssl"

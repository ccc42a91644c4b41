#!/usr/bin/env bash
# Setup programs for netup-publish's check of the runtime's signature, signed
# with throw-away certificates under a test root:
#   make_signed_setups.sh OUT SIGNER PROGRAM
# OUT/root.pem, the root; OUT/setup-NAME.exe, PROGRAM signed as NAME:
#   expected   by SIGNER (common name and organisation), under the root
#   other      by someone else, under the root
#   lookalike  SIGNER as common name only
#   self       by SIGNER, self-signed (a root nobody holds)
#   broken     by SIGNER, issued by a certificate that is no CA
#   tampered   expected, with one byte changed after signing
#   unsigned   PROGRAM as it is
set -euo pipefail
out=$1 signer=$2 program=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
mkdir -p "$out"
cd "$out"
leaf_ext=leaf.cnf
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$leaf_ext"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Netup Test Root" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  -keyout root.key -out root.pem 2>/dev/null
issue() {  # issue NAME SUBJECT ISSUER
  openssl req -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial -days 30 -extfile "$leaf_ext" \
    -out "$1.pem" 2>/dev/null
}
issue expected "/CN=$signer/O=$signer" root
issue other "/CN=Someone Else/O=Someone Else" root
issue lookalike "/CN=$signer/O=Someone Else" root
issue broken "/CN=$signer/O=$signer" other
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$signer/O=$signer" \
  -addext extendedKeyUsage=codeSigning -keyout self.key -out self.pem 2>/dev/null
cat other.pem > broken-chain.pem
for who in expected other lookalike self broken; do
  chain=()
  [ "$who" = broken ] && chain=(-ac broken-chain.pem)
  rm -f "setup-$who.exe"
  osslsigncode sign -certs "$who.pem" "${chain[@]}" -key "$who.key" -h sha256 -in "$program" \
    -out "setup-$who.exe" >/dev/null
done
cp "$program" setup-unsigned.exe
python3 - setup-expected.exe setup-tampered.exe <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
at = d.find(b'This program cannot be run')
d[at] ^= 0x20
open(sys.argv[2], 'wb').write(d)
PY

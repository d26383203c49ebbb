#!/usr/bin/env bash
# Makes the certificates the TLS tests serve, in DIR, with the openssl command line:
#   ca.pem                 the test CA that tests trust (through SSL_CERT_FILE)
#   server.pem/.key        for 127.0.0.1 and localhost, from the test CA
#   other-name.pem/.key    for other-name.invalid only, from the test CA
#   idn.pem/.key           for xn--bcher-kva.example only (bücher.example), from the test CA
#   archive.pem/.key       for iiif.archive.org and archive.org, from the test CA (reached
#                          through --resolve only)
#   expired.pem/.key       for 127.0.0.1, from the test CA, valid only in January 2020
#   untrusted.pem/.key     for 127.0.0.1, from a CA nobody trusts
set -euo pipefail
dir=${1:?usage: make-test-certs.sh DIR}
mkdir -p "$dir"
cd "$dir"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() {  # NAME SUBJECT
  key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 3650 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# NAME CA SAN [STARTDATE ENDDATE]
make_leaf() {
  local name=$1 ca=$2 san=$3
  key "$name.key"
  openssl req -new -key "$name.key" -out "$name.csr" -subj "/CN=$name"
  cat >"$name.ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$san
EXT
  if [ $# -ge 5 ]; then
    # openssl ca is the one command of this version that signs with given dates.
    mkdir -p ca-db
    : >ca-db/index.txt
    cat >ca-db/ca.conf <<CONF
[ca]
default_ca = test
[test]
database = ca-db/index.txt
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
CONF
    echo 1000 >ca-db/serial
    openssl ca -batch -config ca-db/ca.conf -cert "$ca.pem" -keyfile "$ca.key" -in "$name.csr" \
      -out "$name.pem" -startdate "$4" -enddate "$5" -extfile "$name.ext" -notext 2>/dev/null
  else
    openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial \
      -out "$name.pem" -days 30 -extfile "$name.ext" 2>/dev/null
  fi
}

make_ca ca "BookFetch test CA"
make_ca rogue-ca "BookFetch untrusted CA"
make_leaf server ca "IP:127.0.0.1,DNS:localhost"
make_leaf other-name ca "DNS:other-name.invalid"
make_leaf idn ca "DNS:xn--bcher-kva.example"
make_leaf archive ca "DNS:iiif.archive.org,DNS:archive.org"
make_leaf expired ca "IP:127.0.0.1" 20200101000000Z 20200102000000Z
make_leaf untrusted rogue-ca "IP:127.0.0.1"

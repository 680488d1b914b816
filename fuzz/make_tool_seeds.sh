#!/usr/bin/env bash
# Writes the seeds of fuzz_open_container that the openssl tool makes, for
# what the fixtures and the hostile set lack:
#  - key-*: keys of every kind the reader weighs before it decodes one (the
#    fixtures hold P-256 keys only): RSA of two and three primes, DSA,
#    PKCS#3 and X9.42 DH, EC with explicit parameters (prime and binary
#    field), Ed25519, X25519, Ed448 and X448. Keys that cannot sign travel
#    without a certificate (-nocerts): the reader weighs them before it
#    looks for one.
#  - pbe-*: the other sealing algorithms (PKCS#5 v1 PBES1, the rest of
#    PKCS#12's PBEs, PBES2 with other ciphers) and a SHA-512 MAC.
# One iteration for every derivation, as in write_reader_seeds. Keys and
# salts are random: a run makes different, equally good seeds.
#
# The seeds go into the target's committed seeds, the archive
# fuzz/seeds/fuzz_open_container_seed_corpus.zip: `scripts/fuzz --unpack`
# unpacks it afresh into build-fuzz/seeds-committed/, this writes its seeds
# there (over those of the same names) and `scripts/fuzz --pack` packs it
# back. Being random, every run changes the archive: commit it only when a
# seed was added or changed on purpose.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/$("$root/scripts/fuzz" --unpack fuzz_open_container)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

export_p12() { # NAME KEY [CERTIFICATE]
  local certificate=(-nocerts)
  [ -z "${3:-}" ] || certificate=(-in "$3")
  openssl pkcs12 -export -inkey "$2" "${certificate[@]}" -passout pass:secret \
    -iter 1 -maciter -out "$out/key-$1.p12"
}
signed() { # NAME KEY
  openssl req -new -x509 -key "$2" -subj "/CN=Quorvane Key Seed $1" \
    -days 3650 -out "$1.pem" 2>/dev/null
  export_p12 "$1" "$2" "$1.pem"
}

openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.key
signed rsa-1024 rsa.key
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:1536 \
  -pkeyopt rsa_keygen_primes:3 -out rsa3.key
signed rsa-3-primes rsa3.key
openssl genpkey -quiet -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 \
  -out dsa.params
openssl genpkey -quiet -paramfile dsa.params -out dsa.key
signed dsa-1024 dsa.key
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:P-256 \
  -pkeyopt ec_param_enc:explicit -out ec-explicit.key
signed ec-explicit-prime ec-explicit.key
openssl genpkey -quiet -algorithm EC -pkeyopt ec_paramgen_curve:sect163k1 \
  -pkeyopt ec_param_enc:explicit -out ec-binary.key
signed ec-explicit-binary ec-binary.key
openssl genpkey -quiet -algorithm ED25519 -out ed25519.key
signed ed25519 ed25519.key
openssl genpkey -quiet -algorithm X25519 -out x25519.key
export_p12 x25519 x25519.key
openssl genpkey -quiet -algorithm ED448 -out ed448.key
signed ed448 ed448.key
openssl genpkey -quiet -algorithm X448 -out x448.key
export_p12 x448 x448.key
openssl genpkey -quiet -algorithm DH -pkeyopt group:ffdhe2048 -out dh.key
export_p12 dh-pkcs3 dh.key
openssl genpkey -quiet -algorithm DHX -pkeyopt dh_rfc5114:1 -out dhx.key
export_p12 dh-x942 dhx.key
# pbe NAME CERTIFICATE-PBE KEY-PBE [MORE OPTIONS]
pbe() {
  local name=$1 certificates=$2 key=$3
  shift 3
  openssl pkcs12 -export -legacy -in rsa-1024.pem -inkey rsa.key \
    -certpbe "$certificates" -keypbe "$key" -passout pass:secret -iter 1 \
    -maciter "$@" -out "$out/pbe-$name.p12"
}
pbe md5-des-sha1-des PBE-MD5-DES PBE-SHA1-DES
pbe sha1-rc2-64-sha1-rc4-128 PBE-SHA1-RC2-64 PBE-SHA1-RC4-128
pbe md5-rc2-64-sha1-2des PBE-MD5-RC2-64 PBE-SHA1-2DES
pbe camellia-aria camellia-128-cbc aria-256-cbc -macalg sha512
pbe plain-certificates-3des-key NONE des-ede3-cbc -macalg sha1
"$root/scripts/fuzz" --pack fuzz_open_container

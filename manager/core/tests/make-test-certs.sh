#!/usr/bin/env bash
# Makes the certificates of the certificate store tests with OpenSSL: DER
# files, and beside each its SHA-1 fingerprint as OpenSSL computes it
# (upper-case hexadecimal, no separators).
#   make-test-certs.sh OUTDIR
set -euo pipefail
out=${1:?usage: make-test-certs.sh OUTDIR}
mkdir -p "$out"
cd "$out"
upn=1.3.6.1.4.1.311.20.2.3
long=$(printf 'u%.0s' $(seq 1 300))

# name | subject | subjectAltName ("" for none)
certs=(
  "alice|/CN=Zvx Test Alice|otherName:$upn;UTF8:alice@corp.sub.example.com,email:alice@mail.example.org"
  "bob|/CN=Zvx Test Bob|email:bob@example.org"
  "carol|/CN=Zvx Test Carol|"
  "dave|/CN=Zvx Test Dave/emailAddress=dave@lab.test|"
  "erin|/CN=Zvx Test Erin|otherName:$upn;UTF8:erin@one@two.example"
  "frank|/CN=Zvx Test Frank|otherName:$upn;UTF8:$long@long.example,email:frank@fallback.example.net"
  "grace|/CN=Zvx Test Grace|otherName:$upn;UTF8:grace@localhost"
  "root|/CN=Zvx Test Root|"
)
for entry in "${certs[@]}"; do
  IFS='|' read -r name subject san <<<"$entry"
  args=(-x509 -newkey rsa:1024 -nodes -keyout "$name.key" -out "$name.der" -outform DER -days 30 -subj "$subject")
  if [ -n "$san" ]; then
    args+=(-addext "subjectAltName=$san")
  fi
  openssl req "${args[@]}" 2>/dev/null
  openssl x509 -inform DER -in "$name.der" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' > "$name.sha1"
done
echo ok > ready

#!/usr/bin/env bash
# Signing in the build: a scratch tree configured with a throw-away key and certificate (made here
# with openssl) writes PlatformConsole.signed.efi, which sbverify accepts against that certificate
# and refuses against another; the signature changes nothing of the image but the header's
# checksum and certificate-table entry, and the signed file passes the image checks; the size
# report shows both files. Configured with a certificate that is not the key's, the build fails
# and leaves the signed image it had as it was.
#
#   tests/Signing.sh SOURCE_DIR SCRATCH_DIR PCTESTS [JOBS]
set -euo pipefail
src="$(cd "$1" && pwd)"
scratch="$2"
pctests="$3"
jobs="${4:-2}"

rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
tree="$scratch/build"

for who in signer other; do
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=throw-away $who/" \
    -keyout "$scratch/$who.key" -out "$scratch/$who.crt" 2>/dev/null
done

env -u SOURCE_DATE_EPOCH -u CXX -u CC cmake -S "$src" -B "$tree" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DPC_TOOL=OFF -DPC_BENCH=OFF \
  -DPC_SIGN_KEY="$scratch/signer.key" -DPC_SIGN_CERT="$scratch/signer.crt" >"$scratch/configure.log"
cmake --build "$tree" -j "$jobs" --target image-signed image >"$scratch/build.log" ||
  { tail -30 "$scratch/build.log"; exit 1; }

image="$tree/PlatformConsole.efi"
signed="$tree/PlatformConsole.signed.efi"
[ -s "$signed" ] || { echo "no signed image at $signed"; exit 1; }

sbverify --cert "$scratch/signer.crt" "$signed" || { echo "sbverify refuses the signed image"; exit 1; }
if sbverify --cert "$scratch/other.crt" "$signed" >/dev/null 2>&1; then
  echo "sbverify accepts the signed image against a certificate that did not sign it"
  exit 1
fi
echo "sbverify refuses it against another certificate, as it must"

# Only the header's checksum and the certificate-table entry differ within the image's length.
pe=$(od -An -tu4 -j 60 -N4 "$image" | tr -d ' ')
checksum=$((pe + 24 + 64))
certentry=$((pe + 24 + 112 + 4 * 8))
while read -r offset _ _; do
  at=$((offset - 1))
  if ! { [ "$at" -ge "$checksum" ] && [ "$at" -lt $((checksum + 4)) ]; } &&
     ! { [ "$at" -ge "$certentry" ] && [ "$at" -lt $((certentry + 8)) ]; }; then
    echo "the signed image differs from the image at byte $at"
    exit 1
  fi
done < <(cmp -l -n "$(stat -c %s "$image")" "$image" "$signed" || true)
echo "signed: $(stat -c %s "$image") -> $(stat -c %s "$signed") bytes, the image's bytes kept"

PC_EXTRA_IMAGE_VARIANTS="Signed=$signed" "$pctests" --gtest_filter='Built/ImageVariant.*/Signed' \
  >"$scratch/checks.log" 2>&1 || { cat "$scratch/checks.log"; exit 1; }
grep -Eq "PASSED  \] [1-9][0-9]* tests?" "$scratch/checks.log" ||
  { echo "the image checks did not all run on the signed image"; cat "$scratch/checks.log"; exit 1; }
echo "the image checks pass on the signed image"

report=$(python3 "$src/scripts/size-report.py" "$tree/footprint/PlatformConsole.map")
grep -q "^PlatformConsole.efi: " <<<"$report" || { echo "size report: no image line"; exit 1; }
grep -q "^PlatformConsole.signed.efi: " <<<"$report" || { echo "size report: no signed line"; exit 1; }
grep "^PlatformConsole\.\(signed\.\)\?efi: " <<<"$report"

# A certificate that is not the key's: the build fails, the signed image stays as it was.
before=$(sha256sum "$signed")
cmake -DPC_SIGN_CERT="$scratch/other.crt" "$tree" >"$scratch/configure-other.log"
if cmake --build "$tree" -j "$jobs" --target image-signed >"$scratch/build-other.log" 2>&1; then
  echo "the build signed with a certificate that is not the key's"
  exit 1
fi
grep -q "signing: sbsign could not sign" "$scratch/build-other.log" ||
  { echo "the failed build does not say why"; tail -20 "$scratch/build-other.log"; exit 1; }
[ "$(sha256sum "$signed")" = "$before" ] || { echo "the failed build changed the signed image"; exit 1; }
[ ! -e "$signed.unverified" ] || { echo "the failed build left $signed.unverified"; exit 1; }
echo "with another key's certificate the build fails and keeps the signed image it had"
echo "signing checked"

#!/usr/bin/env bash
# Boots every example in U-Boot and keeps the harness's records of each boot in
# tests/tool/boot-records/NAME.txt, for the tests that judge a boot report without QEMU. The
# examples real firmware cannot play whole boot with --partial. Run after a change to the harness
# or to what a plan holds; a boot whose one mismatch is the counter rate is booted again by pcon.
#   scripts/record-boots.sh [NAME...]     (default: every example)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pcon="$root/build/tool/pcon"
partial=" runtime-platform s3-resume smm-s3 spi-flash "
# Examples real firmware cannot play even in part: bmc-server's pointer (the harness has none).
unplayable=" bmc-server "
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/examples/*.json; do names+=("$(basename "$f" .json)"); done
fi
for name in "${names[@]}"; do
  case "$unplayable" in *" $name "*) echo "$name: not booted (pcon boot refuses it)"; continue ;; esac
  args=("$root/examples/$name.json" --records)
  case "$partial" in *" $name "*) args+=(--partial) ;; esac
  out="$root/tests/tool/boot-records/$name.txt"
  if "$pcon" boot "${args[@]}" >"$out.new" 2>"$out.err"; then
    mv "$out.new" "$out"
    rm -f "$out.err"
    echo "$name: recorded"
  else
    echo "$name: the boot failed (kept the old record; see $out.err and $out.new)" >&2
  fi
done

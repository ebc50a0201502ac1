#!/usr/bin/env bash
# The test command on a shared machine: with JOBS set, every build and every ctest it starts (the
# plain suite with its U-Boot boots, the sanitized suite, the bounded fuzz runs) runs at most JOBS
# at once; without it, the builds and suites take every processor and the fuzz runs, each a fixed
# time, go all side by side.
#
#   tests/TestCommandJobs.sh SOURCE_DIR SCRATCH_DIR
#
# test.sh runs in a copy of its tree whose set-up and build scripts only record their calls, with a
# ctest on PATH that records its arguments.
set -euo pipefail
src="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/tree/scripts" "$scratch/tree/build" "$scratch/tree/build-san" "$scratch/bin"
scratch="$(cd "$scratch" && pwd)"
cp "$src/test.sh" "$scratch/tree/"
log="$scratch/calls"
printf '#!/bin/sh\necho "setup" >>"%s"\n' "$log" >"$scratch/tree/scripts/setup.sh"
printf '#!/bin/sh\necho "build $* JOBS=${JOBS:-unset}" >>"%s"\n' "$log" >"$scratch/tree/scripts/build.sh"
printf '#!/bin/sh\necho "ctest $*" >>"%s"\n' "$log" >"$scratch/bin/ctest"
chmod +x "$scratch/tree/scripts/"*.sh "$scratch/bin/ctest"

status=0
run() {
  : >"$log"
  env "$@" PATH="$scratch/bin:$PATH" bash "$scratch/tree/test.sh" >/dev/null
}
expect() {  # expect LABEL PATTERN: every recorded ctest call matches PATTERN, and there are three
  local calls
  calls=$(grep -c '^ctest ' "$log" || true)
  if [ "$calls" != 3 ]; then echo "$1: $calls ctest calls, not 3:"; cat "$log"; status=1; fi
  while read -r line; do
    case "$line" in
      ctest*) [[ "$line" =~ $2 ]] || { echo "$1: $line"; status=1; } ;;
    esac
  done <"$log"
}

run JOBS=3
expect "JOBS=3" '^ctest -j 3 '
grep -q '^build plain JOBS=3$' "$log" || { echo "JOBS=3: the plain build is not told"; cat "$log"; status=1; }
grep -q '^build san JOBS=3$' "$log" || { echo "JOBS=3: the sanitized build is not told"; cat "$log"; status=1; }

run -u JOBS
nproc="$(nproc)"
grep -q "^ctest -j $nproc --output-on-failure\$" "$log" || { echo "no JOBS: the plain suite does not take $nproc"; cat "$log"; status=1; }
grep -q '^ctest -j 64 --output-on-failure -L fuzz$' "$log" || { echo "no JOBS: the fuzz runs are not side by side"; cat "$log"; status=1; }

[ "$status" = 0 ] && echo "test.sh keeps to JOBS"
exit "$status"

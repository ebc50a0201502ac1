#!/usr/bin/env bash
# The test command on a shared machine: with JOBS set, every build and every ctest it starts (the
# plain suite with its U-Boot boots, the sanitized suite, the bounded fuzz runs) runs at most JOBS
# at once, one step after the other; without it, the builds and suites take every processor and
# the fuzz runs, each a fixed time, go all side by side.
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
cat >"$scratch/tree/scripts/setup.sh" <<STUB
#!/bin/sh
echo "setup" >>"$log"
STUB
cat >"$scratch/tree/scripts/build.sh" <<STUB
#!/bin/sh
echo "build \$* JOBS=\${JOBS:-unset}" >>"$log"
[ "\$1" != san ] || echo "build san done" >>"$log"
STUB
cat >"$scratch/bin/ctest" <<STUB
#!/bin/sh
echo "ctest \$*" >>"$log"
# The plain suite is the call without a label.
case "\$*" in *-L*) ;; *) echo "ctest plain end" >>"$log" ;; esac
STUB
chmod +x "$scratch/tree/scripts/"*.sh "$scratch/bin/ctest"

status=0
fail() { echo "$1:"; sed 's/^/  /' "$log"; status=1; }
run() {
  : >"$log"
  env "$@" PATH="$scratch/bin:$PATH" bash "$scratch/tree/test.sh" >/dev/null 2>&1
}
calls() { grep -v "^setup$" "$log"; }

run JOBS=3
expected="build plain JOBS=3
ctest -j 3 --output-on-failure
ctest plain end
build san JOBS=3
build san done
ctest -j 3 --output-on-failure -LE fuzz
ctest -j 3 --output-on-failure -L fuzz"
[ "$(calls)" = "$expected" ] || fail "JOBS=3: not each step in turn, each at most 3"

run -u JOBS
nproc="$(nproc)"
expected="build plain JOBS=unset
ctest -j $nproc --output-on-failure
ctest plain end
build san JOBS=unset
build san done
ctest -j $nproc --output-on-failure -LE fuzz
ctest -j 64 --output-on-failure -L fuzz"
[ "$(calls)" = "$expected" ] || fail "no JOBS: not each step in turn, every processor, the fuzz runs side by side"

[ "$status" = 0 ] && echo "test.sh keeps to JOBS"
exit "$status"

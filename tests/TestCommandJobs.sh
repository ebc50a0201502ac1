#!/usr/bin/env bash
# The test command on a shared machine: with JOBS set, every build and every ctest it starts (the
# plain suite with its U-Boot boots, the sanitized suite, the bounded fuzz runs) runs at most JOBS
# at once, one step after the other; without it, the builds and suites take every processor, the
# sanitized tree builds at the lowest priority while the plain suite runs (and stops when that
# suite fails), and the fuzz runs, each a fixed time, go all side by side.
#
#   tests/TestCommandJobs.sh SOURCE_DIR SCRATCH_DIR
#
# test.sh runs in a copy of its tree whose set-up and build scripts only record their calls (the
# sanitized build taking a second), with a ctest on PATH that records its arguments.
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
echo "build \$* JOBS=\${JOBS:-unset} nice=\$(nice)" >>"$log"
if [ "\$1" = san ]; then sleep 1; echo "build san done" >>"$log"; fi
STUB
cat >"$scratch/bin/ctest" <<STUB
#!/bin/sh
echo "ctest \$*" >>"$log"
# The plain suite (the call without a label) takes half a second; with FAIL_PLAIN it fails.
case "\$*" in *-L*) ;; *) sleep 0.5; echo "ctest plain end" >>"$log"; [ -z "\${FAIL_PLAIN:-}" ] || exit 8 ;; esac
STUB
chmod +x "$scratch/tree/scripts/"*.sh "$scratch/bin/ctest"

status=0
fail() { echo "$1:"; sed 's/^/  /' "$log"; status=1; }
run() {
  : >"$log"
  env "$@" PATH="$scratch/bin:$PATH" bash "$scratch/tree/test.sh" >/dev/null 2>&1
}
calls() { grep -v '^setup$' "$log" | sed 's/ nice=0$//'; }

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
grep -q "^ctest -j $nproc --output-on-failure\$" "$log" || fail "no JOBS: the plain suite does not take $nproc"
grep -q '^build san JOBS=unset nice=19$' "$log" || fail "no JOBS: the sanitized build is not at the lowest priority"
[ "$(grep -n '^build san JOBS' "$log" | cut -d: -f1)" -lt "$(grep -n '^ctest plain end' "$log" | cut -d: -f1)" ] ||
  fail "no JOBS: the sanitized build waited for the plain suite"
[ "$(tail -2 "$log" | head -1)" = "ctest -j $nproc --output-on-failure -LE fuzz" ] || fail "no JOBS: the sanitized suite ran before its build ended"
grep -q '^ctest -j 64 --output-on-failure -L fuzz$' "$log" || fail "no JOBS: the fuzz runs are not side by side"

if run -u JOBS FAIL_PLAIN=1; then fail "a failed plain suite: test.sh succeeded"; fi
sleep 1.5
grep -q 'build san done' "$log" && fail "a failed plain suite: the sanitized build went on"
grep -q -- '-LE fuzz' "$log" && fail "a failed plain suite: the sanitized suite ran"

[ "$status" = 0 ] && echo "test.sh keeps to JOBS"
exit "$status"

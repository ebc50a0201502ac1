#!/usr/bin/env bash
# The test command: installs what is missing, builds both trees and runs every test: the plain
# suite (unit, simulator, image and real-firmware tests) and the sanitized suite (the same host
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz corpora and short fuzz runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# JOBS, when set, bounds everything it starts at once: compile jobs, tests (the U-Boot boots among
# them) and the bounded fuzz runs; each step then waits for the one before.
jobs="${JOBS:-$(nproc)}"
"$root/scripts/setup.sh"

"$root/scripts/build.sh" plain

# Without JOBS, the sanitized tree builds while the plain suite runs, at the lowest processor
# priority: much of the suite waits on QEMU and the lab, and the build takes only the processor
# time the suite leaves idle. Its output follows the suite's; a failed suite stops it.
san_build=""
san_log="$root/build/sanitized-build.log"
stop_san_build() { [ -z "$san_build" ] || kill -- "-$san_build" 2>/dev/null || true; }
trap stop_san_build EXIT
if [ -z "${JOBS:-}" ]; then
  setsid nice -n 19 "$root/scripts/build.sh" san >"$san_log" 2>&1 &
  san_build=$!
fi
(cd "$root/build" && ctest -j "$jobs" --output-on-failure)

if [ -n "$san_build" ]; then
  status=0
  wait "$san_build" || status=$?
  san_build=""
  cat "$san_log"
  [ "$status" = 0 ] || exit "$status"
else
  "$root/scripts/build.sh" san
fi
(cd "$root/build-san" && ctest -j "$jobs" --output-on-failure -LE fuzz)
# The bounded fuzz runs each last a fixed time, so without JOBS they run all side by side rather
# than in turn.
(cd "$root/build-san" && ctest -j "${JOBS:-64}" --output-on-failure -L fuzz)

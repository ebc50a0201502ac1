#!/usr/bin/env bash
# The test command: installs what is missing, builds both trees and runs every test: the plain
# suite (unit, simulator, image and real-firmware tests) and the sanitized suite (the same host
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz corpora and short fuzz runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# JOBS, when set, bounds everything it starts at once: compile jobs, tests (the U-Boot boots among
# them) and the bounded fuzz runs.
jobs="${JOBS:-$(nproc)}"
"$root/scripts/setup.sh"

"$root/scripts/build.sh" plain
(cd "$root/build" && ctest -j "$jobs" --output-on-failure)

"$root/scripts/build.sh" san
(cd "$root/build-san" && ctest -j "$jobs" --output-on-failure -LE fuzz)
# The bounded fuzz runs each last a fixed time, so without JOBS they run all side by side rather
# than in turn.
(cd "$root/build-san" && ctest -j "${JOBS:-64}" --output-on-failure -L fuzz)

#!/bin/sh
# The include check fails on an upward include: a scratch tree with the real table and three
# sources that break it (the text helpers including the run, the harness including a simulator
# header and a host library header) must make IncludeFloors.py fail, naming each.
#   IncludeFloorsRefuse.sh SOURCE_DIR SCRATCH_DIR
set -u
src="$1"
dir="$2"
rm -rf "$dir"
mkdir -p "$dir/docs" "$dir/tool/text" "$dir/e2e/harness"
cp "$src/docs/architecture.md" "$dir/docs/"
printf '#pragma once\n#include "tool/text/Text.h"\n#include "tool/run/Runner.h"\n' > "$dir/tool/text/Upward.h"
printf '#include "sim/Firmware.h"\n#include <vector>\n#include <stdint.h>\n' > "$dir/e2e/harness/Hosted.cpp"
out="$(python3 "$src/tests/IncludeFloors.py" "$dir" tool/text/Upward.h e2e/harness/Hosted.cpp)"
status=$?
echo "$out"
fail() { echo "FAILED: $1"; exit 1; }
[ "$status" -eq 1 ] || fail "the check exited with $status, not 1"
echo "$out" | grep -q '^tool/text/Upward.h:3: tool/text may not include tool/run/Runner.h' || fail "the upward include is not named"
echo "$out" | grep -q 'Upward.h:2' && fail "an include of the folder's own header was refused"
echo "$out" | grep -q '^e2e/harness/Hosted.cpp:1: e2e/harness is freestanding and may not include sim/Firmware.h' || fail "the simulator header is not named"
echo "$out" | grep -q '^e2e/harness/Hosted.cpp:2: e2e/harness is freestanding and may not include <vector>' || fail "the library header is not named"
echo "$out" | grep -q 'Hosted.cpp:3' && fail "a freestanding C header was refused"
echo "upward includes refused"

#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh          build/      host library, simulator, tool, tests, PlatformConsole.efi
#   scripts/build.sh san      build-san/  the same host code under AddressSanitizer and
#                                         UndefinedBehaviorSanitizer, plus the libFuzzer targets
#   scripts/build.sh plain pcon           only the named targets of that tree (and what they need)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

case "${1:-plain}" in
  plain)
    dir="$root/build"
    # Line tables rather than full debug information: stack traces and test failures keep their
    # file and line, and the heaviest source compiles in two thirds of the processor time.
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")
    ;;
  san)
    dir="$root/build-san"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DPC_FUZZ=ON -DPC_IMAGE=OFF)
    ;;
  *)
    echo "usage: scripts/build.sh [plain|san]" >&2
    exit 2
    ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${flags[@]}" >/dev/null
fi
targets=()
for target in "${@:2}"; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"

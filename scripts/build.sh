#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh          build/      host library, simulator, tool, tests, PlatformConsole.efi
#   scripts/build.sh san      build-san/  the same host code under AddressSanitizer and
#                                         UndefinedBehaviorSanitizer, plus the libFuzzer targets
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"

case "${1:-plain}" in
  plain)
    dir="$root/build"
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    ;;
  san)
    dir="$root/build-san"
    flags=(-DCMAKE_BUILD_TYPE=Debug -DPC_FUZZ=ON -DPC_IMAGE=OFF)
    ;;
  *)
    echo "usage: scripts/build.sh [plain|san]" >&2
    exit 2
    ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ "${flags[@]}" >/dev/null
fi
cmake --build "$dir" -j "$jobs"

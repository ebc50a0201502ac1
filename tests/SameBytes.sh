#!/usr/bin/env bash
# Two builds of the same sources, in directories of different names and lengths and some seconds
# apart, must give the same bytes: every driver image variant, the dependency expression, the
# firmware file, the firmware volume and the interface documents. Then SOURCE_DATE_EPOCH, set when
# one tree is configured again, must be the images' timestamp, and nothing else may change in them.
#
#   tests/SameBytes.sh SOURCE_DIR SCRATCH_DIR [JOBS]
#
# Only the image variants and the kit are built (no tool, tests or benchmarks), each tree with
# JOBS parallel jobs (2 by default).
set -euo pipefail
src="$(cd "$1" && pwd)"
scratch="$2"
jobs="${3:-2}"
targets=(image-variants kit)

rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
a="$scratch/a"
b="$scratch/second-tree/with/a/longer/path"

# The sources as they are in the working tree (edits not yet committed included), without build
# trees or version-control data.
copy_sources() {
  mkdir -p "$1"
  (cd "$src" && tar --exclude='./build' --exclude='./build-*' --exclude='./.git' \
                    --exclude='./Testing' --exclude='./out' -cf - .) | (cd "$1" && tar -xf -)
}

build() {
  local tree="$1"
  copy_sources "$tree/src"
  env -u SOURCE_DATE_EPOCH -u CXX -u CC cmake -S "$tree/src" -B "$tree/build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPC_TOOL=OFF -DPC_BENCH=OFF >"$tree/configure.log"
  local t
  local args=()
  for t in "${targets[@]}"; do args+=(--target "$t"); done
  cmake --build "$tree/build" -j "$jobs" "${args[@]}" >"$tree/build.log" ||
    { tail -30 "$tree/build.log"; exit 1; }
}

# The artefacts a tree holds, relative to it, sorted.
artefacts() {
  (cd "$1" && find . -path ./e2e -prune -o -type f \
     \( -name '*.efi' -o -name '*.ffs' -o -name '*.fv' -o -name '*.depex' -o -path './interface/*' \) \
     -print | LC_ALL=C sort)
}

timestamp() {
  local pe
  pe=$(od -An -tu4 -j 60 -N4 "$1" | tr -d ' ')
  od -An -tu4 -j $((pe + 8)) -N4 "$1" | tr -d ' '
}

build "$a"
sleep 2
build "$b"

list_a="$(artefacts "$a/build")"
list_b="$(artefacts "$b/build")"
if [ "$list_a" != "$list_b" ]; then
  echo "the two trees hold different artefacts:"
  diff <(echo "$list_a") <(echo "$list_b") || true
  exit 1
fi
for required in ./PlatformConsole.efi ./PlatformConsole.depex ./PlatformConsole.ffs \
                ./PlatformConsole.fv ./interface/interface.md ./interface/interface.json; do
  grep -qxF "$required" <<<"$list_a" || { echo "missing artefact: $required"; exit 1; }
done

status=0
while read -r file; do
  if cmp -s "$a/build/$file" "$b/build/$file"; then
    echo "same bytes: $file ($(stat -c %s "$a/build/$file") bytes)"
  else
    echo "DIFFERENT: $file"
    cmp -l "$a/build/$file" "$b/build/$file" | head -10
    status=1
  fi
done <<<"$list_a"

images=$(grep '\.efi$' <<<"$list_a")
for image in $images; do
  stamp=$(timestamp "$a/build/$image")
  if [ "$stamp" != 0 ]; then
    echo "timestamp of $image without SOURCE_DATE_EPOCH: $stamp, not 0"
    status=1
  fi
done
[ "$status" = 0 ] || exit 1

# SOURCE_DATE_EPOCH, when set, is the timestamp; relinking for it changes that field alone (and the
# firmware file's checksum, which covers the image).
SOURCE_DATE_EPOCH=1700000000 cmake "$b/build" >"$b/configure-epoch.log"
args=()
for t in "${targets[@]}"; do args+=(--target "$t"); done
cmake --build "$b/build" -j "$jobs" "${args[@]}" >"$b/build-epoch.log"
for image in $images; do
  stamp=$(timestamp "$b/build/$image")
  changed=$({ cmp -l "$a/build/$image" "$b/build/$image" || true; } | wc -l)
  echo "with SOURCE_DATE_EPOCH=1700000000: $image timestamp $stamp, $changed bytes changed"
  if [ "$stamp" != 1700000000 ] || [ "$changed" -gt 4 ]; then status=1; fi
done
[ "$status" = 0 ] && echo "every artefact has the same bytes from both trees"
exit "$status"

#!/usr/bin/env bash
# Two builds of the same sources, in directories of different names and lengths and some seconds
# apart, must give the same bytes: every driver image variant, the dependency expression, the
# firmware file, the firmware volume and the interface documents. Then SOURCE_DATE_EPOCH, set when
# one tree is configured again, must be the images' timestamp, and nothing else may change in them.
#
#   tests/SameBytes.sh SOURCE_DIR SCRATCH_DIR [JOBS [BUILT_TREE]]
#
# Only the image variants and the kit are built (no tool, tests or benchmarks), each tree with
# JOBS parallel jobs (2 by default). BUILT_TREE, a build tree of SOURCE_DIR itself (the test suite
# passes its own), stands for the first tree: its artefacts are brought up to date (nothing to do
# after a full build), the scratch tree is configured with its build type and flags, and every
# artefact of the scratch tree must be there with the same bytes.
set -euo pipefail
src="$(cd "$1" && pwd)"
scratch="$2"
jobs="${3:-2}"
built="${4:-}"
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

# build_targets BUILD_DIR LOG: the image variants and the kit of an existing tree, brought up to date.
build_targets() {
  local t args=()
  for t in "${targets[@]}"; do args+=(--target "$t"); done
  cmake --build "$1" -j "$jobs" "${args[@]}" >"$2" || { tail -30 "$2"; exit 1; }
}

# A scratch tree is configured as the built tree was: its build type with that type's flags (the
# host programs' flags, the kit's among them); RelWithDebInfo as it comes without a built tree.
build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ -n "$built" ]; then
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$built/CMakeCache.txt")
  if [ -n "$type" ]; then
    flags=$(sed -n "s/^CMAKE_CXX_FLAGS_${type^^}:[A-Z]*=//p" "$built/CMakeCache.txt")
    build_type=("-DCMAKE_BUILD_TYPE=$type" "-DCMAKE_CXX_FLAGS_${type^^}=$flags")
  fi
fi

build() {
  local tree="$1"
  copy_sources "$tree/src"
  env -u SOURCE_DATE_EPOCH -u CXX -u CC cmake -S "$tree/src" -B "$tree/build" -G Ninja \
    -DCMAKE_CXX_COMPILER=clang++ "${build_type[@]}" \
    -DPC_TOOL=OFF -DPC_BENCH=OFF >"$tree/configure.log"
  build_targets "$tree/build" "$tree/build.log"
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

if [ -n "$built" ]; then
  # The built tree, at its own paths, is the first tree. It holds more than the artefacts (the
  # tests' own scratch trees among them), so the second tree's list is the one compared.
  mkdir -p "$a"
  ln -s "$(cd "$built" && pwd)" "$a/build"
  build_targets "$a/build" "$a/build.log"
  build "$b"
  list_a="$(artefacts "$b/build")"
  while read -r file; do
    [ -f "$a/build/$file" ] || { echo "the built tree lacks $file"; exit 1; }
  done <<<"$list_a"
else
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

# SOURCE_DATE_EPOCH, when set, is the timestamp; relinking for it changes only fields that then
# hold it: the PE header's and, in the debug variant, the debug directory's (and the firmware
# file's checksum, which covers the image).
SOURCE_DATE_EPOCH=1700000000 cmake "$b/build" >"$b/configure-epoch.log"
build_targets "$b/build" "$b/build-epoch.log"
for image in $images; do
  stamp=$(timestamp "$b/build/$image")
  changed=$({ cmp -l "$a/build/$image" "$b/build/$image" || true; } | wc -l)
  # The number of four-byte fields that went from 0 to the timestamp, when every changed byte lies
  # in one of them; "other" when a byte changed elsewhere.
  fields=$(python3 - "$a/build/$image" "$b/build/$image" <<'PY'
import sys
before, after = (open(name, "rb").read() for name in sys.argv[1:3])
stamp = (1700000000).to_bytes(4, "little")
starts = [i for i in range(len(after) - 3)
          if after[i:i + 4] == stamp and before[i:i + 4] == bytes(4)]
covered = {i + k for i in starts for k in range(4)}
elsewhere = len(before) != len(after) or any(
    x != y and i not in covered for i, (x, y) in enumerate(zip(before, after)))
print("other" if elsewhere else len(starts))
PY
)
  echo "with SOURCE_DATE_EPOCH=1700000000: $image timestamp $stamp, $changed bytes changed, in $fields timestamp fields"
  if [ "$stamp" != 1700000000 ] || [ "$fields" = other ]; then status=1; fi
done
[ "$status" = 0 ] && echo "every artefact has the same bytes from both trees"
exit "$status"

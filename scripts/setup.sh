#!/usr/bin/env bash
# Installs the Debian packages this project needs that the machine lacks. Idempotent: with
# everything present it changes nothing and asks no package server.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev   # host and image toolchains, sanitizers, libFuzzer
  libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libssl-dev libpng-dev  # libpng: pcon screen --screen
  python3                                                  # the image size report
  uefitool-cli                                             # UEFIExtract: checks the firmware volume the build writes
  libcurl4-openssl-dev zlib1g-dev                          # pcon lava --submit: a LAVA server's REST API; compressed job images
  sbsigntool openssl                                       # sbsign/sbverify: the signed image; openssl: the test's throw-away key
  qemu-system-x86 u-boot-qemu mtools dosfstools fdisk       # booting the image in real firmware
  lava-dispatcher                                          # lava-run: runs the generated LAVA jobs locally
  gdb                                                      # pcon boot --gdb's test: a breakpoint in the driver under U-Boot
  efivar                                                   # pcon import-vars' test reads the dump efivar --print writes
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

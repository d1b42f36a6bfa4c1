#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Queldo need;
# with --cluster, also the single-node Slurm that the cluster check runs on.
# Idempotent: when everything is present it only checks and returns.
# Also generates the de_DE.UTF-8 locale the number-format tests run under.
set -euo pipefail

packages=(
  build-essential g++ clang lld cmake ninja-build make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-svg-dev libgl-dev zlib1g-dev fonts-liberation2
  xvfb xauth xdotool x11-apps x11-utils openbox xclip python3-xlib libxcb1-dev python3 locales
)

if [ "${1:-}" = "--cluster" ]; then
  packages+=(slurm-wlm munge)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# clang's sanitizer and fuzzer runtimes
if ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  missing+=(libclang-rt-dev)
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# The tests check that numbers are written and read the same under a locale
# with a decimal comma; locale -a lists it as de_DE.utf8 once generated.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the de_DE.UTF-8 locale" >&2
  if ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    else
      echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen > /dev/null
    fi
  fi
  $sudo locale-gen >&2
fi

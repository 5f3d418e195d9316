#!/usr/bin/env bash
# Makes sure the Debian packages that the build (and, with "test", the tests)
# need are installed. As root it installs what is missing with apt-get;
# otherwise it prints the command to run and fails.
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl2-dev libpng-dev zlib1g-dev libcli11-dev
          libgtest-dev libgmock-dev console-setup-linux)
if [[ "${1:-}" == "test" ]]; then
  # strace and python3 run the fault-injection tests (tests/faults).
  packages+=(xvfb xdotool imagemagick x11-utils strace python3)
fi
# ./fuzz: clang with libFuzzer and the sanitizer runtimes.
if [[ "${1:-}" == "fuzz" ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"

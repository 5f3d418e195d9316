#!/usr/bin/env bash
# Makes sure the Debian packages are installed that the editor needs and, with
# "tool", also vexo-tool, or with "test", everything ./test runs. As root it
# installs what is missing with apt-get; otherwise it prints the command to
# run and fails.
set -euo pipefail

packages=(build-essential cmake pkg-config libsdl2-dev console-setup-linux)
tool_packages=(libpng-dev libcli11-dev)
test_packages=(libgtest-dev libgmock-dev xvfb xdotool imagemagick x11-utils
               clang clang-format shellcheck)
case "${1:-}" in
  "") ;;
  tool) packages+=("${tool_packages[@]}") ;;
  test) packages+=("${tool_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [tool|test]" >&2; exit 2 ;;
esac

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

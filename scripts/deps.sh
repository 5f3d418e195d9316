#!/usr/bin/env bash
# Makes sure the Debian packages are installed that the editor needs and, with
# "tool", also vexo-tool, with "package", what scripts/package.sh needs, with
# "web", what web/build and its browser test need, with "windows", what
# scripts/windows.sh and the Windows tests need (./test asks for it on its
# own, so that a machine without Wine skips only those), or
# with "test", everything else ./test runs. As root it
# installs what is missing with apt-get; otherwise it prints the command to
# run and fails.
set -euo pipefail

# zlib1g-dev: the patch library (patches/) compresses with zlib.
packages=(build-essential cmake pkg-config libsdl2-dev libdbus-1-dev console-setup-linux zlib1g-dev)
# vexo-tool's pictures: libpng, libjpeg-turbo, libwebp and Little CMS 2; the
# face cascade (data only, converted at build time) from opencv-data;
# nlohmann-json3-dev reads the studio's JSON requests (studio_api/).
tool_packages=(libpng-dev libcli11-dev libjpeg62-turbo-dev libwebp-dev liblcms2-dev opencv-data nlohmann-json3-dev)
# strace and python3 run the fault-injection tests (tests/faults), python3-xlib
# bench/whole_process.py and its test (keys through XTEST, frames seen through
# DAMAGE), the last four check the Debian package (tests/package/check_deb.sh),
# and ccache keeps ./test's compilations between checkouts.
test_packages=(libgtest-dev libgmock-dev xvfb xdotool imagemagick x11-utils openbox
               clang clang-format shellcheck strace python3 python3-xlib
               lintian desktop-file-utils appstream man-db ccache)
# scripts/package.sh: help2man writes the manual pages, dpkg-dev gives the
# hardening flags and the shared-library dependencies (with file).
package_packages=(help2man dpkg-dev file)
# web/build and its test (tests/web): Debian's emscripten, and headless
# Chromium driven through chromedriver by Debian's python3-selenium. web/deps
# builds the page's C libraries from Debian's source packages: apt-get source
# unpacks them with dpkg-source (dpkg-dev). The page reads its panels' JSON
# requests with nlohmann/json (header-only, as CLI11 is for the tool's commands
# it compiles).
web_packages=(emscripten chromium chromium-driver python3-selenium imagemagick dpkg-dev opencv-data libcli11-dev
              nlohmann-json3-dev)
# The Windows build and its tests under Wine: the mingw-w64 cross
# compilers (the posix thread model) and zlib for them, dpkg-dev to unpack
# Debian's source packages of the other libraries, ninja, Wine to run the
# generators and the tests, zip and nsis for the zip and the installer.
windows_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev ninja-build
                  wine wine64 zip nsis python3 xvfb xdotool imagemagick x11-utils)
# ./fuzz: clang with libFuzzer and the sanitizer runtimes.
fuzz_packages=(clang libclang-rt-14-dev)
case "${1:-}" in
  "") ;;
  tool) packages+=("${tool_packages[@]}") ;;
  package) packages+=("${tool_packages[@]}" "${package_packages[@]}") ;;
  web) packages+=("${web_packages[@]}") ;;
  windows) packages+=("${tool_packages[@]}" "${windows_packages[@]}" libgtest-dev) ;;
  test) packages+=("${tool_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${web_packages[@]}") ;;
  fuzz) packages+=("${tool_packages[@]}" "${package_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}") ;;
  *) echo "usage: $0 [tool|package|web|windows|test|fuzz]" >&2; exit 2 ;;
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
# Several checkouts may install side by side: wait for the package lock.
apt-get -o DPkg::Lock::Timeout=900 update -qq
apt-get -o DPkg::Lock::Timeout=900 install -y -qq "${missing[@]}"

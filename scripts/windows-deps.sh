#!/usr/bin/env bash
# Builds the libraries of the Windows programs from Debian's own source
# packages, static, with the mingw-w64 cross compilers, into PREFIX:
#   scripts/windows-deps.sh BUILD_FOLDER
# installs into BUILD_FOLDER/prefix and keeps the sources, the downloads and
# a private apt configuration (with deb-src lines; the system's own stays
# untouched) in BUILD_FOLDER. A second run with the same packages and the
# same script does nothing: BUILD_FOLDER/prefix/.built names what was built.
#
# zlib comes built with the toolchain (libz-mingw-w64-dev). GoogleTest builds
# from the source that Debian's libgtest-dev ships, CLI11 and nlohmann/json
# are header-only (their Debian headers are copied into the prefix, so that
# no other header of the build machine is ever seen).
#   scripts/windows-deps.sh --fingerprint
# prints what a build depends on (a hash), and builds nothing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=
if [[ $1 != --fingerprint ]]; then
  build=$(mkdir -p "$1" && cd "$1" && pwd)
fi
jobs=${VEXO_JOBS:-$(nproc)}
prefix=$build/prefix
host=x86_64-w64-mingw32
toolchain=$root/cmake/windows-toolchain.cmake

# Source packages and the build steps of each (below).
sources=(libsdl2 libpng1.6 lcms2 libjpeg-turbo libwebp)

# ---------------------------------------------------------------------------
# A private apt configuration whose sources also list deb-src.
apt_dir=$build/apt
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
setup_apt() {
  [[ -d $apt_dir/lists ]] && compgen -G "$apt_dir/lists/*Sources*" >/dev/null && return
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local file
  # A minimal system may list its sources in /etc/apt/sources.list alone.
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    sed -E 's/^Types:.*$/Types: deb deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  if [[ -f /etc/apt/sources.list ]]; then
    sed -nE 's/^deb (.*)$/deb-src \1/p' /etc/apt/sources.list >"$apt_dir/sources.list.d/from-sources-list.list"
  fi
  echo "-- apt-get update (private lists in $apt_dir)"
  apt-get "${apt_options[@]}" update -qq
}

# The versions of a source package, newest first.
versions_of() {
  apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -rV | uniq
}

# Unpacks the newest version of source package $1 that downloads into
# $build/src/$1 and prints its version. A mirror may lack the files of its
# newest security release (404): the next version is tried then.
fetch() {
  local package=$1 version download=$build/downloads/$1
  mkdir -p "$download"
  for version in $(versions_of "$package"); do
    local dsc
    dsc=$(find "$download" -maxdepth 1 -name "${package}_${version#*:}.dsc" | head -1)
    if [[ -z $dsc ]]; then
      if ! (cd "$download" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version" \
              >"$download/apt.log" 2>&1); then
        echo "-- $package $version does not download; trying an older version" >&2
        continue
      fi
      dsc=$(find "$download" -maxdepth 1 -name "${package}_${version#*:}.dsc" | head -1)
    fi
    rm -rf "$build/src/$package"
    mkdir -p "$build/src"
    dpkg-source --no-check -x "$dsc" "$build/src/$package" >/dev/null
    echo "$version"
    return 0
  done
  echo "no version of the source package $package downloads (see $download/apt.log)" >&2
  return 1
}

cmake_build() {  # SOURCE BUILD [cmake options...]
  local source=$1 binary=$2; shift 2
  cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DVEXO_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_C_FLAGS="-ffile-prefix-map=$build=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$build=." \
        "$@" >"$binary.log" 2>&1 || { tail -30 "$binary.log" >&2; return 1; }
  cmake --build "$binary" --parallel "$jobs" >>"$binary.log" 2>&1 || { tail -30 "$binary.log" >&2; return 1; }
  cmake --install "$binary" >>"$binary.log" 2>&1
}

build_libsdl2() {
  cmake_build "$build/src/libsdl2" "$build/obj/libsdl2" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
              -DSDL_STATIC_PIC=OFF
}

build_libpng1.6() {
  cmake_build "$build/src/libpng1.6" "$build/obj/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
              -DPNG_FRAMEWORK=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON
}

build_lcms2() {
  local source=$build/src/lcms2
  (cd "$source" && ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
     CFLAGS="-O2 -ffile-prefix-map=$build=." >"$build/obj/lcms2.log" 2>&1 &&
   make -j"$jobs" -C src >>"$build/obj/lcms2.log" 2>&1 && make -C src install >>"$build/obj/lcms2.log" 2>&1 &&
   make -C include install >>"$build/obj/lcms2.log" 2>&1 &&
   install -D -m 644 lcms2.pc "$prefix/lib/pkgconfig/lcms2.pc") || { tail -30 "$build/obj/lcms2.log" >&2; return 1; }
}

# Without SIMD, which would need an assembler the build machine may lack.
build_libjpeg-turbo() {
  cmake_build "$build/src/libjpeg-turbo" "$build/obj/libjpeg-turbo" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
              -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF -DWITH_JPEG8=OFF
}

build_libwebp() {
  cmake_build "$build/src/libwebp" "$build/obj/libwebp" -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF \
              -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF \
              -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF -DWEBP_USE_THREAD=OFF
}

build_googletest() {
  cmake_build /usr/src/googletest "$build/obj/googletest" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON
}

# The header-only libraries: CLI11's and nlohmann/json's Debian headers and
# their CMake packages (nlohmann/json is the studio's requests', which only
# the tests link here: no program carries it, nor its licence).
copy_headers() {
  mkdir -p "$prefix/include" "$prefix/lib/cmake"
  cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$prefix/lib/cmake/"
}

# What a build of this script makes: the script itself, the toolchain and
# the libraries of the system that go in.
fingerprint_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgtest-dev libcli11-dev nlohmann-json3-dev)
fingerprint() {
  local package missing=()
  for package in "${fingerprint_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    echo "scripts/windows-deps.sh: missing packages: ${missing[*]} (scripts/deps.sh windows installs them)" >&2
    return 1
  fi
  {
    # Their contents, not their paths: a checkout elsewhere finds the same build.
    cat "${BASH_SOURCE[0]}" "$toolchain" | sha256sum
    dpkg-query -W -f='${Package} ${Version}\n' "${fingerprint_packages[@]}"
  } | sha256sum | cut -d' ' -f1
}

wanted=$(fingerprint) || exit 1
if [[ $1 == --fingerprint ]]; then
  echo "$wanted"
  exit 0
fi
if [[ -f $prefix/.built ]] && [[ $(head -1 "$prefix/.built") == "$wanted" ]]; then
  echo "-- Windows libraries up to date in $prefix"
  exit 0
fi

started=$SECONDS
rm -rf "$prefix" "$build/obj"
mkdir -p "$prefix" "$build/obj"
setup_apt
built=("$wanted")
for package in "${sources[@]}"; do
  version=$(fetch "$package")
  echo "-- building $package $version"
  "build_$package"
  built+=("$package $version")
done
echo "-- building GoogleTest (from /usr/src/googletest)"
build_googletest
copy_headers
# The licences of what the programs link, for the zip.
mkdir -p "$prefix/licences"
for package in "${sources[@]}"; do cp "$build/src/$package/debian/copyright" "$prefix/licences/$package.txt"; done
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licences/zlib.txt"
cp /usr/share/doc/libcli11-dev/copyright "$prefix/licences/cli11.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$prefix/licences/mingw-w64-runtime.txt" 2>/dev/null || true
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$prefix/licences/gcc-runtime.txt" 2>/dev/null || true
printf '%s\n' "${built[@]}" >"$prefix/.built"
echo "-- Windows libraries built in $((SECONDS - started)) s"

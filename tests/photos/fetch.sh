#!/usr/bin/env bash
# tests/photos/fetch.sh: the test photos of the face detector, taken from
# Debian's packages (never stored in the repository) into a cache folder,
# whose path it prints: $VEXO_TEST_PHOTOS, else ~/.cache/vexo/test-photos.
# Each package is fetched with apt-get download and unpacked with dpkg-deb -x,
# not installed; a cache that holds every photo already is used as it is.
#
#   astronaut.png, camera.png, coffee.png  python3-skimage (skimage/data/)
#   messi5.jpg, home.jpg, building.jpg     opencv-doc (examples/data/)
#   227943776_1.jpg, 230501201_1.jpg       opencv-doc (the manual's pictures)
#
# Fails, saying why, when a package cannot be fetched.
set -euo pipefail
cache=${VEXO_TEST_PHOTOS:-${XDG_CACHE_HOME:-$HOME/.cache}/vexo/test-photos}
declare -A photos=(
  [astronaut.png]="python3-skimage usr/lib/python3/dist-packages/skimage/data"
  [camera.png]="python3-skimage usr/lib/python3/dist-packages/skimage/data"
  [coffee.png]="python3-skimage usr/lib/python3/dist-packages/skimage/data"
  [messi5.jpg]="opencv-doc usr/share/doc/opencv-doc/examples/data"
  [home.jpg]="opencv-doc usr/share/doc/opencv-doc/examples/data"
  [building.jpg]="opencv-doc usr/share/doc/opencv-doc/examples/data"
  [227943776_1.jpg]="opencv-doc usr/share/doc/opencv-doc/opencv4/html"
  [230501201_1.jpg]="opencv-doc usr/share/doc/opencv-doc/opencv4/html"
)
mkdir -p "$cache"
missing=()
for photo in "${!photos[@]}"; do
  [[ -s $cache/$photo ]] || missing+=("$photo")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-photos.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  declare -A fetched=()
  for photo in "${missing[@]}"; do
    read -r package folder <<<"${photos[$photo]}"
    if [[ -z ${fetched[$package]:-} ]]; then
      # apt-get download writes into the current folder; _apt must be able to.
      chmod 777 "$work"
      (cd "$work" && apt-get download -qq "$package" >/dev/null 2>"$work/$package.log") ||
        (apt-get update -qq >/dev/null 2>&1 && cd "$work" && apt-get download -qq "$package" >/dev/null 2>"$work/$package.log") ||
        { echo "tests/photos/fetch.sh: cannot fetch $package: $(tail -1 "$work/$package.log")" >&2; exit 1; }
      dpkg-deb -x "$work/${package}"_*.deb "$work/$package"
      fetched[$package]=1
    fi
    cp "$work/$package/$folder/$photo" "$cache/$photo.part"
    mv "$cache/$photo.part" "$cache/$photo"
  done
fi
echo "$cache"

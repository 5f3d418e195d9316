#!/usr/bin/env bash
# The studio page alone, as a zip that any static web host serves (the page
# then works in the browser's storage, on any system): builds it (web/build,
# which keeps its build in build/web) and packs it as
#   build/vexo-VERSION-studio.zip   (or OUT.zip given)
# with one folder vexo-VERSION-studio/ inside, every file dated the release
# day and the names in one order, so that the same sources give the same zip.
#   scripts/studio-zip.sh [OUT.zip] [--page FOLDER]
# --page packs a page built already (./test passes web/test's) instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=
page=
while (($#)); do
  case $1 in
    --page) page=$2; shift 2 ;;
    -*) echo "usage: $0 [OUT.zip] [--page FOLDER]" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
version=$(sed -n 's/^project(vexo VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
name=vexo-$version-studio
out=${out:-$root/build/$name.zip}
[[ -n $page ]] || page=$("$root/web/build" | tail -n 1)
[[ -f $page/index.html ]] || { echo "$0: $page holds no studio page" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$page"/* "$stage/$name/"
epoch=$(date -u -d "$(sed -n 's/^## '"${version//./\\.}"' (\([0-9-]*\))$/\1/p' "$root/CHANGELOG.md")" +%s)
find "$stage" -exec touch -h -d "@$epoch" {} +
mkdir -p "$(dirname "$out")"
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")
rm -f "$out"
(cd "$stage" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$out" -@)
echo "$out"

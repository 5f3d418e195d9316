# shellcheck shell=bash
# Sourced: folders kept between checkouts on this machine, for what takes
# long to build and depends only on the machine's packages and a few of our
# scripts (the WebAssembly and Windows libraries, the compiler's own system
# libraries). The root is VEXO_CACHE, else $XDG_CACHE_HOME/vexo, else
# ~/.cache/vexo.
#
#   dir=$(machine_cache NAME FILE... -- TEXT...)
# prints NAME-HASH under the root, made if missing, where HASH covers the
# contents of the FILEs and the TEXTs (versions of the tools that build it).
# A change to any of them gives a new folder; folders of the same NAME left
# unused for 30 days are removed. Writers of one folder take its lock:
#   with_cache_lock DIR COMMAND...
machine_cache() {
  # Without HOME (some CI runners), the user's home from the password database.
  local home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
  local name=$1 root=${VEXO_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/vexo}
  shift
  local key
  key=$({
    while (($#)) && [[ $1 != -- ]]; do
      cat "$1"
      shift
    done
    (($#)) && shift
    printf '%s\n' "$@"
  } | sha256sum | cut -c1-16)
  mkdir -p "$root"
  find "$root" -mindepth 1 -maxdepth 1 -name "$name-*" ! -name "$name-$key" -mtime +30 \
    -exec rm -rf {} + 2>/dev/null || true
  mkdir -p "$root/$name-$key"
  touch "$root/$name-$key"
  echo "$root/$name-$key"
}

with_cache_lock() {
  local dir=$1
  shift
  flock "$dir.lock" "$@"
}

# shellcheck shell=bash
# Sourced by web/build and web/deps (which set root, the checkout): Debian's
# emscripten, set up to work offline from a checkout. Debian's configuration
# freezes the compiler's cache; a copy of it with a writable cache of our own
# lets emcc build its system libraries once. That cache is kept between
# checkouts (scripts/machine_cache.sh), one for each version of emscripten.
# shellcheck source=scripts/machine_cache.sh
source "${root:?}/scripts/machine_cache.sh"
emscripten_work=$root/build/web
emscripten_cache=$(machine_cache emscripten /usr/share/emscripten/.emscripten -- \
  "$(dpkg-query -W -f='${Version}' emscripten 2>/dev/null)")
if [[ ! -f $emscripten_cache/.copied ]]; then
  (
    flock 9
    if [[ ! -f $emscripten_cache/.copied ]]; then
      cp -r /usr/share/emscripten/cache/. "$emscripten_cache/" && touch "$emscripten_cache/.copied"
    fi
  ) 9>"$emscripten_cache.lock"
fi
config=$emscripten_work/emscripten_config
mkdir -p "$emscripten_work"
# Debian's file has no last line end: the line added must not join its last line.
sed -e 's/^FROZEN_CACHE *=.*/FROZEN_CACHE = False/' /usr/share/emscripten/.emscripten >"$config.new"
printf '\nCACHE = %s\n' "'$emscripten_cache'" >>"$config.new"
mv "$config.new" "$config"
export EM_CONFIG=$config
# The optimiser's JavaScript modules, where Debian keeps them (any node finds them).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

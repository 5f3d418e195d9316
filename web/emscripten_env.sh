# shellcheck shell=bash
# Sourced by web/build and web/deps (which set root, the checkout): Debian's
# emscripten, set up to work offline from a checkout. Debian's configuration freezes the compiler's cache;
# a copy of it with a writable cache of our own (build/web) lets emcc build its
# system libraries once.
emscripten_work=${root:?}/build/web
config=$emscripten_work/emscripten_config
if [[ ! -f $config ]]; then
    mkdir -p "$emscripten_work/emscripten_cache"
    cp -r /usr/share/emscripten/cache/. "$emscripten_work/emscripten_cache/"
    # Debian's file has no last line end: the line added must not join its last line.
    sed -e 's/^FROZEN_CACHE *=.*/FROZEN_CACHE = False/' /usr/share/emscripten/.emscripten >"$config.new"
    printf '\nCACHE = %s\n' "'$emscripten_work/emscripten_cache'" >>"$config.new"
    mv "$config.new" "$config"
fi
export EM_CONFIG=$config
# The optimiser's JavaScript modules, where Debian keeps them (any node finds them).
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

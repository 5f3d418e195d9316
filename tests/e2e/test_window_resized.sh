# The window drawn anew whenever it changes: after a resize the frame stands at
# the largest whole scale that fits, centred, on black borders; after the
# window is hidden and shown again it is all there, though nothing was drawn.
source "$(dirname "$0")/lib.sh"

window_size_is() {
    # shellcheck disable=SC2034  # all set by the eval; only the size is used
    local WIDTH HEIGHT X Y SCREEN
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    [[ "$WIDTH" == "$1" && "$HEIGHT" == "$2" ]]
}

# The colours outside the picture in the last screenshot: black only, or
# nothing when the picture fills the window.
borders_black() {
    local colours
    colours=$(convert "$SHOT" -fill white -draw \
        "rectangle $OFFSET_X,$OFFSET_Y $((OFFSET_X + SCREEN_WIDTH * SCALE - 1)),$((OFFSET_Y + SCREEN_HEIGHT * SCALE - 1))" \
        -unique-colors -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | sort -u | xargs)
    [[ "$colours" == "#000000 #FFFFFF" || "$colours" == "#FFFFFF" ]]
}

menu_on_black() { menu_shown && borders_black; }

launch
for size in "1500 1000" "700 500" "1300 970"; do
    read -r width height <<<"$size"
    xdotool windowsize "$WINDOW" "$width" "$height"
    wait_until "the window to be $width x $height" window_size_is "$width" "$height"
    wait_until "the menu centred on black in $width x $height" menu_on_black
done

xdotool windowunmap --sync "$WINDOW"
xdotool windowmap --sync "$WINDOW"
wait_until "the menu after the window was shown again" menu_on_black
quit_cleanly

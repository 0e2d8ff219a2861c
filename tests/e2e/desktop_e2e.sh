#!/usr/bin/env bash
# The intro as a desktop program:
#   desktop_e2e.sh fit-1366x768|fit-1920x1200|fullscreen|window-800x600 TAV0LIN CAPTURE
#   desktop_e2e.sh install BUILD_DIR VERSION
# fit-*:          under Xvfb at that size with openbox, the first window has the largest standard
#                 size whose window and frame fit the screen, and lies wholly on it;
# fullscreen:     --fullscreen covers the whole screen;
# window-800x600: --window 800x600 gives that size, wholly on the screen;
#                 each then ends on Esc with the farewell, as usual;
# install:        cmake --install into a fresh prefix: the three programs, each saying it is
#                 VERSION (run from another folder), a valid launcher, the icon at every size, a
#                 manual page that renders without warnings, the licence; then the uninstall
#                 target removes all of it and nothing else.
set -euo pipefail

mode=$1
case $mode in
    fit-1366x768 | fit-1920x1200 | fullscreen | window-800x600 | install) ;;
    *)
        echo "unknown mode: $mode" >&2
        exit 2
        ;;
esac
# shellcheck source=tests/e2e/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ $mode == install ]]; then
    build=$2 version=$3
    need desktop-file-validate man identify
    # A prefix with a space, as a home folder may have; readable by man when it drops root.
    chmod 755 "$work"
    prefix="$work/inst dir"
    cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed"
    for program in tav0lin tav0lin-capture tav0lin-compose; do
        [[ -x $prefix/bin/$program ]] || fail "$program is not installed"
        said="$(cd / && "$prefix/bin/$program" --version)" || fail "the installed $program failed"
        [[ $said == "$program $version" ]] || fail "the installed $program says '$said'"
    done

    launcher="$prefix/share/applications/tav0lin.desktop"
    desktop-file-validate "$launcher" >"$work/validate" 2>&1 || true
    [[ ! -s $work/validate ]] || fail "the launcher does not validate: $(cat "$work/validate")"
    grep -qx 'Exec="'"$prefix"'/bin/tav0lin"' "$launcher" ||
        fail "the launcher does not run the installed intro: $(grep Exec "$launcher")"
    grep -qx 'Icon=tav0lin' "$launcher" || fail "the launcher names no icon"
    grep -qx 'Terminal=false' "$launcher" || fail "the launcher asks for a terminal"

    for side in 16 22 24 32 48 64 128 256; do
        icon="$prefix/share/icons/hicolor/${side}x${side}/apps/tav0lin.png"
        [[ -f $icon ]] || fail "no ${side}x${side} icon"
        [[ "$(identify -format '%m %wx%h' "$icon")" == "PNG ${side}x${side}" ]] ||
            fail "$icon is not a ${side}x${side} PNG"
    done

    page="$prefix/share/man/man1/tav0lin.1"
    MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/man.log" ||
        fail "man could not render the page"
    [[ ! -s $work/man.log ]] || fail "man warns: $(cat "$work/man.log")"
    grep -q -- '--fullscreen' "$work/page.txt" || fail "the page does not show the options"
    for tool in tav0lin-capture tav0lin-compose; do
        MANPATH="$prefix/share/man" MANWIDTH=80 man --warnings "$tool" >"$work/tool.txt" \
            2>"$work/man.log" || fail "man $tool finds no page"
        [[ ! -s $work/man.log ]] || fail "man $tool warns: $(cat "$work/man.log")"
        grep -q "^NAME" "$work/tool.txt" || fail "man $tool shows no page"
    done
    cmp -s "$prefix/share/doc/tav0lin/LICENSE" "$(dirname "${BASH_SOURCE[0]}")/../../LICENSE" ||
        fail "the licence is not installed"
    icons=$(find "$prefix/share/icons" -name '*.png' | wc -l)

    # Another program's launcher beside ours stays; everything of ours goes.
    printf '[Desktop Entry]\nType=Application\nName=other\nExec=other\n' \
        >"$prefix/share/applications/other.desktop"
    cmake --build "$build" --target uninstall >"$work/uninstall.log" ||
        fail "the uninstall target failed: $(cat "$work/uninstall.log")"
    [[ -f $prefix/share/applications/other.desktop ]] || fail "uninstall removed another launcher"
    rm "$prefix/share/applications/other.desktop"
    left="$(find "$prefix" ! -type d)"
    [[ -z $left ]] || fail "uninstall left: $left"
    [[ ! -e $prefix/share/doc/tav0lin ]] || fail "uninstall left the documentation folder"
    echo "ok ($mode): programs, launcher, $icons icons, manual page and licence under $prefix, all removed by uninstall"
    exit 0
fi

intro=$2 capture=$3
need Xvfb openbox xdotool wmctrl xwininfo xprop
"$capture" --farewell >"$work/farewell"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

arguments=()
case $mode in
    fit-1366x768) screen=1366x768 expected=960x720 ;;
    fit-1920x1200) screen=1920x1200 expected=1280x960 ;;
    fullscreen) screen=1366x768 expected=1366x768 arguments=(--fullscreen) ;;
    window-800x600) screen=1366x768 expected=800x600 arguments=(--window 800x600) ;;
esac
screen_width=${screen%x*} screen_height=${screen#*x}

start_desktop "${screen}x24"
intro_args=("${arguments[@]}")
start_intro "$intro"

# The client area's place and size, and the frame around it (left, right, top, bottom).
geometry() {
    xwininfo -id "$window" | awk '
        /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
        /^ *Width:/ { w = $NF } /^ *Height:/ { h = $NF }
        END { print x, y, w, h }'
}
frame() {
    xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ','
}
# The window settles once the window manager has framed it and the intro has placed it.
settled() {
    [[ -n "$(frame)" ]] || return 1
    read -r x y w h < <(geometry)
    [[ "${w}x${h}" == "$expected" ]]
}
wait_for 10 settled || fail "the window is $(geometry | awk '{ print $3 "x" $4 }'), expected $expected"
sleep 0.5
read -r x y w h < <(geometry)
read -r left right top bottom < <(frame)
[[ "${w}x${h}" == "$expected" ]] || fail "the window is ${w}x${h} after a moment, expected $expected"
outer_left=$((x - left)) outer_top=$((y - top))
outer_right=$((x + w + right)) outer_bottom=$((y + h + bottom))
((outer_left >= 0 && outer_top >= 0 && outer_right <= screen_width && outer_bottom <= screen_height)) ||
    fail "the window and its frame span ($outer_left,$outer_top)-($outer_right,$outer_bottom) on a $screen screen"
if [[ $mode == fullscreen ]]; then
    ((x == 0 && y == 0)) || fail "the full-screen window is at $x,$y"
    xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN ||
        fail "the window manager does not have the window in full screen"
elif [[ $mode == fit-* ]]; then
    # Centred: the space left and right of the frame differs by at most a pixel, and so does
    # the space above and below.
    spare_x=$((outer_left - (screen_width - outer_right)))
    spare_y=$((outer_top - (screen_height - outer_bottom)))
    ((spare_x * spare_x <= 1 && spare_y * spare_y <= 1)) ||
        fail "the window is not centred: frame at ($outer_left,$outer_top)-($outer_right,$outer_bottom)"
fi
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no icon"

end_intro escape
echo "ok ($mode): ${w}x${h} at $x,$y, frame $left $right $top $bottom, on a $screen screen"

#!/usr/bin/env bash
# The intro as a desktop program:
#   desktop_e2e.sh fit-1366x768|fit-1920x1200|fullscreen|window-800x600|window-too-large
#                  TAV0LIN CAPTURE [OUTPUT_DIR]
#   desktop_e2e.sh farewell-screen TAV0LIN CAPTURE OUTPUT_DIR
#   desktop_e2e.sh install BUILD_DIR VERSION
# fit-*:            under Xvfb at that size with openbox, the first window has the largest 4:3
#                   size whose window and frame fit the screen, centred on it (a screenshot of
#                   the screen kept in OUTPUT_DIR);
# fullscreen:       --fullscreen covers the whole screen;
# window-800x600:   --window 800x600 gives that size, wholly on the screen;
#                   each window goes to full screen and back to the same place, and each run
#                   then ends on Esc with the farewell, as usual;
# window-too-large: --window of the screen's size, which the frame makes too large, is refused
#                   with one line naming the largest that fits, and exit status 2;
# farewell-screen:  with --farewell-screen, Esc prints the farewell and leaves it in the window
#                   as a grey-on-black text screen (its screenshot kept in OUTPUT_DIR) until a
#                   key ends the intro;
# install:        cmake --install into a fresh prefix: the three programs, each saying it is
#                 VERSION (run from another folder), a valid launcher, the icon at every size, a
#                 manual page that renders without warnings, the licence; then the uninstall
#                 target removes all of it and nothing else.
set -euo pipefail

mode=$1
case $mode in
    fit-1366x768 | fit-1920x1200 | fullscreen | window-800x600 | window-too-large) ;;
    farewell-screen | install) ;;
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
    grep -qx 'Exec="'"$prefix"'/bin/tav0lin" --farewell-screen' "$launcher" ||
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

intro=$2 capture=$3 out=${4:-}
need Xvfb openbox xdotool wmctrl xwininfo xprop import convert
"$capture" --farewell >"$work/farewell"
unset WAYLAND_DISPLAY SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

arguments=()
case $mode in
    fit-1366x768) screen=1366x768 expected=984x738 ;;
    fit-1920x1200) screen=1920x1200 expected=1560x1170 ;;
    fullscreen) screen=1366x768 expected=1366x768 arguments=(--fullscreen) ;;
    window-800x600) screen=1366x768 expected=800x600 arguments=(--window 800x600) ;;
    window-too-large) screen=1366x768 arguments=(--window 1366x768) ;;
    farewell-screen) screen=1366x768 expected=984x738 arguments=(--farewell-screen) ;;
esac
screen_width=${screen%x*} screen_height=${screen#*x}

start_desktop "${screen}x24"
if [[ $mode == window-too-large ]]; then
    status=0
    timeout 10 "$intro" "${arguments[@]}" >"$work/stdout" 2>"$work/stderr" || status=$?
    ((status == 2)) || fail "exit status $status, expected 2"
    [[ ! -s $work/stdout ]] || fail "something was printed to standard output"
    # openbox frames a window with 20 pixels above, 5 below and 1 on either side.
    expected_error="tav0lin: --window 1366x768 does not fit the screen with its frame: at most"
    expected_error+=" 1364x743 does (984x738 in the picture's shape); see 'tav0lin --help'"
    [[ "$(cat "$work/stderr")" == "$expected_error" ]] || fail "standard error is not the one line"
    echo "ok ($mode): $(cat "$work/stderr")"
    exit 0
fi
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
    # The whole screen as the user sees it, kept to look at.
    if [[ -n $out ]]; then
        mkdir -p "$out"
        import -window root "png24:$out/desktop-$mode.png" || fail "no screenshot of the screen"
    fi
fi
xprop -id "$window" _NET_WM_ICON | grep -q 'Icon (32 x 32)' || fail "the window has no icon"

if [[ $mode == farewell-screen ]]; then
    mkdir -p "$out"
    timeout 5 xdotool windowactivate --sync "$window" || fail "the window could not be focused"
    xdotool keydown Escape
    wait_for 5 cmp -s "$work/stdout" "$work/farewell" || fail "Esc did not print the farewell"
    xdotool keyup Escape
    # The screen is drawn just after the print; the intro then waits for a key.
    sleep 0.5
    ! intro_gone || fail "the intro ended without its farewell screen"
    shot="$out/farewell-screen.png"
    import -window "$window" "png24:$shot" || fail "no screenshot of the farewell screen"
    # Nearest-neighbour scaling keeps the two colours of text mode exactly.
    colours="$(convert "$shot" -unique-colors -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | sort | tr '\n' ' ')"
    [[ $colours == "#000000 #AAAAAA " ]] || fail "the farewell screen shows the colours $colours"
    xdotool key space
    wait_for 2 intro_gone || fail "a key did not end the farewell screen"
    reap_intro
    echo "ok ($mode): the farewell in the window until a key, screenshot $shot"
    exit 0
fi

if [[ $mode != fullscreen ]]; then
    # F11 there and back: the window returns to the same size and centred place; the second
    # time the window manager is held still for a moment as F11 asks it to leave full screen,
    # as on a busy machine, and the window must not be placed for the screen's size meanwhile.
    in_fullscreen() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
    windowed_again() { ! in_fullscreen && [[ "$(geometry)" == "$x $y $w $h" ]]; }
    timeout 5 xdotool windowactivate --sync "$window" || fail "the window could not be focused"
    for window_manager in prompt slow; do
        xdotool key F11
        wait_for 5 in_fullscreen || fail "F11 did not take the window to full screen"
        if [[ $window_manager == slow ]]; then
            kill -STOP "$window_manager_pid"
            xdotool key F11
            sleep 0.5
            kill -CONT "$window_manager_pid"
        else
            xdotool key F11
        fi
        wait_for 5 windowed_again ||
            fail "back from full screen ($window_manager window manager) the window is $(geometry), not $x $y $w $h"
        sleep 0.5
        [[ "$(geometry)" == "$x $y $w $h" ]] ||
            fail "a moment after full screen ($window_manager window manager) the window is $(geometry), not $x $y $w $h"
    done
fi

end_intro escape
echo "ok ($mode): ${w}x${h} at $x,$y, frame $left $right $top $bottom, on a $screen screen"

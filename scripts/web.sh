#!/usr/bin/env bash
# Builds the intro as a static web page in build/web/site/ and serves it on
# http://127.0.0.1:8035/ (or the port --port gives). Installs what building needs first (only what
# is missing): Debian's
# packages, and the Debian sources of libadplug and libbinio at the versions the native build
# links (adding deb-src entries to apt's sources if there are none, saying so first).
#   --build-only  builds without serving
#   --with-tests  also installs what the page's tests need: Chromium, and the npm packages pinned
#                 in web/package-lock.json (into build/web/npm/)
#   --archive     also writes build/web/tav0lin-web-VERSION.tar.gz and .zip (scripts/web_archives.sh:
#                 a site holding a link is refused, and a failed or stopped run leaves the earlier
#                 archives as they were), and does not serve
#   --port N      serves on port N of 127.0.0.1 (1..65535) instead of 8035; 0 takes any free port.
#                 The line "Serving the intro at http://127.0.0.1:N/" names the port either way
#   --board FILE  puts the board file FILE into the site as board.toml, and the tune it names
#                 beside it under that name, once the site's own module has read both as the
#                 page will (a bad board: its one line, status 1; a tune outside FILE's folder:
#                 status 2, as the page fetches only beside itself; a FIFO, a device or a file
#                 over the bound is refused unread; a failed or stopped run leaves the site's
#                 earlier board, or the new one whole). Without it the site gets
#                 the shipped data/board.toml, which names no tune, to edit in place. The archives hold
#                 what the site holds. A board.toml changed or copied into a built site later
#                 shows as well, no rebuild needed; with none there the page shows the built-in
#                 board.
set -euo pipefail
# shellcheck source=scripts/install_packages.sh
source "$(dirname "${BASH_SOURCE[0]}")/install_packages.sh"
# shellcheck source=scripts/debian_sources.sh
source "$(dirname "${BASH_SOURCE[0]}")/debian_sources.sh"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
web_dir="$root/build/web"
site="$web_dir/site"
port=8035
usage="usage: scripts/web.sh [--build-only] [--with-tests] [--archive] [--port N] [--board FILE]"

serve=1 with_tests=0 archive=0 board="$root/data/board.toml"
while (($#)); do
    argument="$1"
    shift
    case "$argument" in
        --build-only) serve=0 ;;
        --with-tests) with_tests=1 ;;
        --archive) archive=1 serve=0 ;;
        --port | --port=*)
            if [[ "$argument" == --port ]]; then
                if ((!$#)); then
                    echo "scripts/web.sh: --port needs a number ($usage)" >&2
                    exit 2
                fi
                argument="--port=$1"
                shift
            fi
            port="${argument#--port=}"
            # Digits only, and at most five of them, before the shell reads it as a number.
            if [[ ! "$port" =~ ^[0-9]{1,5}$ ]] || ((10#$port > 65535)); then
                echo "scripts/web.sh: --port ${port@Q}: give a port from 1 to 65535, or 0 for any free one ($usage)" >&2
                exit 2
            fi
            port=$((10#$port))
            ;;
        --board | --board=*)
            if [[ "$argument" == --board ]]; then
                if ((!$#)); then
                    echo "scripts/web.sh: --board needs a file ($usage)" >&2
                    exit 2
                fi
                argument="--board=$1"
                shift
            fi
            if [[ -z "${argument#--board=}" ]]; then
                echo "scripts/web.sh: --board needs a file, not an empty name ($usage)" >&2
                exit 2
            fi
            board="${argument#--board=}"
            ;;
        -h | --help)
            sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
            echo "$usage"
            exit 0
            ;;
        *)
            # Quoted as the shell would, so that no control character reaches the terminal.
            echo "scripts/web.sh: unknown option ${argument@Q} ($usage)" >&2
            exit 2
            ;;
    esac
done

export DEBIAN_FRONTEND=noninteractive

# The native build's libraries name the source versions the page must be built from; dpkg-dev
# unpacks their sources; python3 serves the page.
# node reads a board with the built module (--board).
packages=(
    cmake ninja-build libadplug-dev libbinio-dev libtomlplusplus-dev
    emscripten dpkg-dev python3 nodejs
)
if ((with_tests)); then
    packages+=(chromium)
    command -v npm >/dev/null || packages+=(npm)
fi
install_missing_packages "${packages[@]}"

debian_sources "$web_dir/sources"

# emscripten's tools look for acorn and friends in Debian's node folder.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# TAV0LIN_WERROR=ON in the environment (scripts/test.sh) makes warnings errors; unset, the build
# folder keeps what it had.
werror=()
if [[ -n "${TAV0LIN_WERROR:-}" ]]; then
    werror=(-DTAV0LIN_WERROR="$TAV0LIN_WERROR")
fi
# The web preset of CMakePresets.json, in build/web/cmake, with the sources just fetched.
export TAV0LIN_ADPLUG_SOURCE="$adplug_dir" TAV0LIN_BINIO_SOURCE="$binio_dir"
(cd "$root" && emcmake cmake --preset web "${werror[@]}" >/dev/null)
(cd "$root" && cmake --build --preset web)
node "$root/scripts/web_board.mjs" "$site" "$board"

# The tests' npm packages, as pinned; the browser is Debian's own.
if ((with_tests)); then
    npm_dir="$web_dir/npm"
    installed_lock="$npm_dir/installed-package-lock.json"
    if ! cmp -s "$root/web/package-lock.json" "$installed_lock"; then
        rm -f "$installed_lock"
        mkdir -p "$npm_dir"
        cp "$root/web/package.json" "$root/web/package-lock.json" "$npm_dir/"
        (cd "$npm_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --quiet)
        cp "$root/web/package-lock.json" "$installed_lock"
    fi
fi

echo "The site is in $site"
if ((archive)); then
    version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$web_dir/cmake/CMakeCache.txt")"
    "$root/scripts/web_archives.sh" "$site" "$web_dir" "tav0lin-web-$version"
fi
if ((serve)); then
    exec python3 - "$site" "$port" <<'PYTHON'
import functools, http.server, sys

site, port = sys.argv[1], int(sys.argv[2])
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as error:
    sys.exit(f"scripts/web.sh: cannot serve on 127.0.0.1:{port}: {error.strerror}"
             " (another port: --port N, or --port 0 for any free one)")
# The port bound, which --port 0 leaves to the system.
print(f"Serving the intro at http://127.0.0.1:{server.server_address[1]}/ (Ctrl+C stops)",
      flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PYTHON
fi

#!/usr/bin/env bash
# Sets up what the programs need on a fresh Debian machine, builds one of them in build/release
# (only that one, and only what changed since the last run), and runs it with the options given:
#   scripts/run.sh [OPTIONS]                  the intro in a window (scripts/run.sh --fullscreen)
#   scripts/run.sh tav0lin-capture [OPTIONS]  the capture tool (frames, WAV, video)
#   scripts/run.sh tav0lin-compose [OPTIONS]  the tune compiler
#   scripts/run.sh tav0lin-door [OPTIONS]     the BBS door
# The build's lines go to standard error, so a program's standard output is its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
programs="tav0lin, tav0lin-capture, tav0lin-compose or tav0lin-door"
program=tav0lin
case "${1:-}" in
    tav0lin | tav0lin-capture | tav0lin-compose | tav0lin-door)
        program="$1"
        shift
        ;;
    -* | '') ;;
    *)
        # Quoted as the shell would, so that no control character reaches the terminal.
        echo "scripts/run.sh: no program ${1@Q}; give $programs, or only the intro's options" >&2
        exit 2
        ;;
esac
"$root/scripts/setup.sh" --program "$program" "$root/build/release" -DCMAKE_BUILD_TYPE=Release >&2
exec "$root/build/release/bin/$program" "$@"

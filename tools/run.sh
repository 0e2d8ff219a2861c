#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine, builds, and runs the intro with the options
# given (tools/run.sh --fullscreen).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/setup.sh" "$root/build/release" -DCMAKE_BUILD_TYPE=Release >&2
exec "$root/build/release/bin/tav0lin" "$@"

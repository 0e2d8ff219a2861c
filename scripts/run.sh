#!/usr/bin/env bash
# Sets up what the intro needs on a fresh Debian machine, builds it, and runs it with the options
# given (scripts/run.sh --fullscreen).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --intro "$root/build/release" -DCMAKE_BUILD_TYPE=Release >&2
exec "$root/build/release/bin/tav0lin" "$@"

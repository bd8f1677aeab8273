#!/usr/bin/env bash
# Installs the Python package, offline, into a fresh virtual environment
# over Debian's Python (whatever python3 comes first on PATH), and runs its
# tests there (the arguments go to pytest), or with --install-only only
# installs it.
set -euo pipefail
cd "$(dirname "$0")/.."
env=build/python-env
rm -rf "$env"
/usr/bin/python3 -m venv --system-site-packages "$env"
"$env/bin/pip" install --quiet --no-build-isolation --no-index --no-cache-dir ./python
[ "${1:-}" = --install-only ] && exit 0
# Run from outside the source tree so that the installed package is tested.
cd python/tests
"../../$env/bin/python" -m pytest -q -p no:cacheprovider "$@" .

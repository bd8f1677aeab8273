#!/usr/bin/env bash
# bench checks of the test command; filled in by its own change.
set -euo pipefail

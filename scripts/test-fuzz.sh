#!/usr/bin/env bash
# fuzz checks of the test command; filled in by its own change.
set -euo pipefail

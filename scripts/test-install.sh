#!/usr/bin/env bash
# install checks of the test command; filled in by its own change.
set -euo pipefail

#!/usr/bin/env bash
# Sets up, builds the page and the program (no test program) and starts Veyra.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_TARGET=veyra scripts/build.sh
exec build/veyra "$@"

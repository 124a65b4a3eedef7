#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
sh tools/check-format.sh
sh tools/build.sh build
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600

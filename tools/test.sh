#!/bin/sh
# Installs what is missing, then builds and runs the whole test suite twice:
# against Qt 5 in build/ and against Qt 6 in build-qt6/, whose install test
# also installs the two side by side. The Qt 6 tree inflates gzip and zip data
# with zlib, the Qt 5 one with ISA-L, so that the suite runs on both.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
sh tools/check-format.sh
sh tools/build.sh build
ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
sh tools/build.sh build-qt6 -DTROVE_QT_MAJOR_VERSION=6 -DTROVE_OTHER_QT_BUILD_DIR="$PWD/build" \
    -DTROVE_INFLATE_WITH_ZLIB=ON
ctest --test-dir build-qt6 --output-on-failure --parallel "$(nproc)" --timeout 600

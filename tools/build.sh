#!/bin/sh
# Configures and builds trove into build/ (or the directory given as $1), with
# the further CMake options that follow it, for example
#   sh tools/build.sh build-qt6 -DTROVE_QT_MAJOR_VERSION=6
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ $# -gt 0 ]; then
    shift
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$dir" --parallel

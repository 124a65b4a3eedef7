#!/bin/sh
# Installs what is missing, builds, then installs the sample package of
# examples/ into a temporary data directory and lists it.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
sh tools/build.sh build
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export XDG_DATA_HOME="$data" QT_PLUGIN_PATH="$PWD/build/lib/plugins"
./build/bin/trovetool --install examples/hello-generic
./build/bin/trovetool --list

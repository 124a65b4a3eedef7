#!/bin/sh
# The scale benchmark: installs what it needs, builds a Release trovetool of
# its own in build-bench/, builds its corpora in a temporary directory below
# build-bench/ (the file system of the checkout, which the packages are
# installed into too), runs every case against its reference tool and prints
# the table. Results, table and plot go to build-bench/results/.
#
#   sh bench/run.sh [--quick] [--pairs N] [--keep]
#
# A full run takes about half an hour and 8 GB of free space; --quick uses
# small corpora and three pairs, to check the command, not to quote.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh time python3 python3-matplotlib

jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then
    jobs=8
fi
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROVE_BUILD_TESTS=OFF -DTROVE_BUILD_BENCHMARKS=OFF
cmake --build build-bench --parallel "$jobs" --target trovetool

results=build-bench/results
# A session bus of its own, as a desktop session has: the install and remove
# commands announce their change on it.
dbus-run-session -- /usr/bin/python3 bench/trovebench.py --tool build-bench/bin/trovetool --work build-bench \
    --out "$results" "$@"
/usr/bin/python3 bench/plot.py "$results/results.json" "$results/benchmarks.png"
echo "Table, results and plot: $results/"

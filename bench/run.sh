#!/bin/sh
# The scale benchmark: installs what it needs, builds a Release trovetool of
# its own in build-bench/, builds its corpora in a temporary directory below
# build-bench/ (the file system of the checkout, which the packages are
# installed into too), runs every case against its reference tool and prints
# the table. Results, table and plot go to build-bench/results/.
#
#   sh bench/run.sh [--qt 5|6] [--quick] [--pairs N] [--keep]
#
# --qt 6 measures the Qt 6 build instead, built in build-bench-qt6/ with its
# results in build-bench-qt6/results/.
#
# A full run takes about half an hour and 8 GB of free space; --quick uses
# small corpora and three pairs, to check the command, not to quote.
set -eu
cd "$(dirname "$0")/.."

qt=5
if [ "${1:-}" = "--qt" ]; then
    qt=${2:-}
    shift 2 || { echo "--qt needs 5 or 6" >&2; exit 2; }
fi
case "$qt" in
5) bench=build-bench ;;
6) bench=build-bench-qt6 ;;
*) echo "--qt needs 5 or 6, not $qt" >&2; exit 2 ;;
esac

sh tools/install-deps.sh time python3 python3-matplotlib

jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then
    jobs=8
fi
cmake -S . -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTROVE_QT_MAJOR_VERSION="$qt" -DTROVE_BUILD_TESTS=OFF \
    -DTROVE_BUILD_BENCHMARKS=ON
cmake --build "$bench" --parallel "$jobs" --target trovetool trovejobticks

results=$bench/results
# A session bus of its own, as a desktop session has: the install and remove
# commands announce their change on it.
dbus-run-session -- /usr/bin/python3 bench/trovebench.py --tool "$bench/bin/trovetool" \
    --ticks-tool "$bench/bin/trovejobticks" --work "$bench" --out "$results" "$@"
/usr/bin/python3 bench/plot.py "$results/results.json" "$results/benchmarks.png"
echo "Table, results and plot: $results/"

#!/bin/sh
# Fails, naming them, when C++ files of the tree differ from its .clang-format
# (clang-format of Debian 12). `clang-format -i <file>` mends one.
set -eu
cd "$(dirname "$0")/.."
unformatted=$(git ls-files '*.cpp' '*.h' | while read -r file; do
    if [ -f "$file" ] && ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "$file"
    fi
done)
if [ -n "$unformatted" ]; then
    echo "These files are not formatted with .clang-format (clang-format -i <file> mends them):" >&2
    echo "$unformatted" >&2
    exit 1
fi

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
# The installed headers document in one style, /** ... */, which the API
# pages read; //! and /*! are for the tree's internal headers and sources.
other_style=$(git ls-files 'src/trove/*.h' 'src/platform/*/*.h' | grep -v -e '/private/' -e '_p\.h$' -e '_debug\.h$' |
    xargs grep -ln -e '//!' -e '/\*!' || true)
if [ -n "$other_style" ]; then
    echo "These installed headers have //! or /*! comments (write /** ... */ instead):" >&2
    echo "$other_style" >&2
    exit 1
fi

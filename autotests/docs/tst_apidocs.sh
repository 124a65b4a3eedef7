#!/bin/sh
# The API pages' check: with the configuration of the build, a public member
# without documentation fails Doxygen and is named, and a documented one
# passes. Arguments: doxygen, the build's Doxyfile.
set -eu
doxygen=$1
doxyfile=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/apidocs.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() { # header text -> status of Doxygen over that one header
    printf '%s\n' "$1" > "$work/sample.h"
    { cat "$doxyfile"; printf 'INPUT = %s\nUSE_MDFILE_AS_MAINPAGE =\nOUTPUT_DIRECTORY = %s\n' \
        "$work/sample.h" "$work/out"; } | "$doxygen" - > "$work/log" 2>&1
}

documented='/** A sample. */
class Sample
{
public:
    /** Its size. */
    int size() const;
};'
undocumented='/** A sample. */
class Sample
{
public:
    /** Its size. */
    int size() const;
    int count() const;
};'

if ! run "$documented"; then
    echo "FAIL: a documented header gave warnings:"; cat "$work/log"; exit 1
fi
if run "$undocumented"; then
    echo "FAIL: an undocumented public member passed:"; cat "$work/log"; exit 1
fi
if ! grep -q 'Member count() const (function) of class Sample is not documented' "$work/log"; then
    echo "FAIL: the warning does not name the member:"; cat "$work/log"; exit 1
fi
echo "PASS: an undocumented public member fails the API pages"

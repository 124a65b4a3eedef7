#!/bin/sh
# Runs a test program with its own HOME, XDG directories, TMPDIR and session bus.
# The system data directories end in /usr/share, where Qt finds the MIME database.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/trove-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" \
         "$scratch/runtime" "$scratch/system-data" "$scratch/tmp"
chmod 700 "$scratch/runtime"
# As /tmp is: tests that drop to an ordinary user in a child work below it.
chmod 755 "$scratch"
chmod 1777 "$scratch/tmp"
export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/data"
export XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_DIRS="$scratch/system-data:/usr/share"
export XDG_CONFIG_DIRS="$scratch/config-dirs"
# What a test or a run of the tool leaves in its temporary directory shows
# there, and never depends on what earlier runs left in the shared one.
export TMPDIR="$scratch/tmp"
unset TROVE_DEP_RESOLVERS_PATH VI18N_LOCALE_DIR LANGUAGE
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$scratch"
dbus-run-session -- "$@"

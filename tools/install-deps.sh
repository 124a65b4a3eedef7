#!/bin/sh
# Installs what building and testing trove needs on Debian 12, if it is missing,
# and the further packages named as arguments (the benchmark's own).
set -eu
packages="cmake ninja-build g++ pkg-config qtbase5-dev qtbase5-dev-tools qt6-base-dev qt6-base-dev-tools libarchive-dev
zlib1g-dev libisal-dev libzstd-dev nettle-dev libsodium-dev libdbus-1-dev minisign doxygen libarchive-tools gettext shared-mime-info dbus-daemon zip unzip
tar gzip bzip2
xz-utils lzma p7zip-full python3 appstream clang-format scdoc man-db groff-base bash-completion strace util-linux $*"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi

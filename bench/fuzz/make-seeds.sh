#!/bin/sh
# Makes the seed corpora of the fuzzers below $1 with the real archivers:
# $1/zip and $1/tar (every compression).
set -eu
out=$(realpath -m "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/zip" "$out/tar"

cd "$work"
mkdir -p pkg/contents/ui pkg/contents/code
printf '{ "VPlugin": { "Id": "seed", "Version": "1" } }\n' > pkg/metadata.json
printf 'main\n' > pkg/contents/ui/main.qml
printf '#!/bin/sh\n' > pkg/contents/code/run.sh
chmod 755 pkg/contents/code/run.sh
ln -s ui/main.qml pkg/contents/link
printf 'x' > single

zip -qry "$out/zip/tree.zip" pkg
zip -qr "$out/zip/followed.zip" pkg
zip -q "$out/zip/one.zip" single
zip -q0 "$out/zip/stored.zip" pkg/metadata.json
(cd pkg && zip -qry "$out/zip/flat.zip" .)

tar -cf "$out/tar/tree.tar" pkg
tar -czf "$out/tar/tree.tar.gz" pkg
tar -cjf "$out/tar/tree.tar.bz2" pkg
tar -cJf "$out/tar/tree.tar.xz" pkg
tar --lzma -cf "$out/tar/tree.tar.lzma" pkg
tar --format=pax -cf "$out/tar/pax.tar" pkg
tar --format=gnu -cf "$out/tar/gnu.tar" pkg
bsdtar --format=ustar -cf "$out/tar/ustar.tar" pkg
tar -cf "$out/tar/one.tar" single
# Entries that extraction refuses, for the fuzzer to start from.
ln single hard
mkfifo fifo
ln -s ../../outside pkg/contents/out
bsdtar -cf "$out/tar/special.tar" single hard fifo pkg/contents/out
bsdtar -P -s ',^,../,' -cf "$out/tar/dotdot.tar" single
bsdtar --format zip -P -s ',^,../,' -cf "$out/zip/dotdot.zip" single pkg/contents/out
gzip -c "$out/tar/one.tar" > "$out/tar/one.tar.gz"
# Sparse entries (written with their holes), and a gzip file of two members
# (each checked by its own CRC-32 and length).
python3 -c "f = open('holes', 'wb'); f.seek(65536); f.write(b'a' * 4096); f.truncate(200000)"
bsdtar -czf "$out/tar/sparse.tar.gz" holes
tar --format=pax -Scf "$out/tar/sparse-pax.tar" holes
tar --format=gnu -Scf "$out/tar/sparse-gnu.tar" holes
{ tar -cf - pkg | head -c 10240 | gzip; tar -cf - pkg | tail -c +10241 | gzip; } > "$out/tar/members.tar.gz"

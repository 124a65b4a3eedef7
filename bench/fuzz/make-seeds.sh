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
# Hard links (to a file, and to a hidden one, stored first), NFC and NFD
# names side by side, and what the tools make that extraction leaves out or
# refuses: a hard link to nothing, NUL bytes in link targets, a zip whose local
# header names an entry otherwise than its central directory, Deflate64.
mkdir -p names/contents
printf 'two' > names/contents/a.txt
printf 'hidden' > names/.hidden
ln names/contents/a.txt names/contents/b.txt
ln names/.hidden names/contents/h
printf 'nfd' > "names/contents/cafe$(printf '\314\201').txt"
printf 'nfc' > "names/contents/caf$(printf '\303\251').txt"
ln -s "cafe$(printf '\314\201').txt" names/contents/decomposed
tar --sort=name -cf "$out/tar/hardlinks.tar" names
tar --format=pax --sort=name -cf "$out/tar/nfd-pax.tar" names
bsdtar --format pax -cf "$out/tar/nfd-bsdtar.tar" names
python3 - "$out" <<'PYTHON'
import io, os, sys, tarfile, zipfile
out = sys.argv[1]
with tarfile.open(out + '/tar/hardlink-nothing.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    t.add('pkg')
    link = tarfile.TarInfo('pkg/contents/h')
    link.type = tarfile.LNKTYPE
    link.linkname = 'pkg/contents/missing'
    t.addfile(link)
with tarfile.open(out + '/tar/nul-link.tar', 'w', format=tarfile.PAX_FORMAT) as t:
    t.add('pkg/metadata.json')
    link = tarfile.TarInfo('pkg/contents/link')
    link.type = tarfile.SYMTYPE
    link.linkname = 'ui/main.qml'
    link.pax_headers = {'linkpath': 'ui/main.qml\0../../etc/passwd'}
    t.addfile(link)
with zipfile.ZipFile(out + '/zip/nfd.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir('names/contents')):
        path = 'names/contents/' + name
        if not os.path.islink(path):
            z.write(path)
with zipfile.ZipFile(out + '/zip/nul-link.zip', 'w') as z:
    z.write('pkg/metadata.json')
    link = zipfile.ZipInfo('pkg/contents/link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'ui/main.qml\0../../etc/passwd')
with zipfile.ZipFile(out + '/zip/local-name.zip', 'w') as z:
    z.write('pkg/metadata.json')
data = bytearray(open(out + '/zip/local-name.zip', 'rb').read())
at = data.index(b'pkg/metadata.json')
data[at:at + 17] = b'pkg/metadata.evil'
open(out + '/zip/local-name.zip', 'wb').write(data)
PYTHON
7z a -tzip -mm=Deflate64 -bd "$out/zip/deflate64.zip" pkg >/dev/null

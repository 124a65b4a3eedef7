#pragma once

#include <QVector>
#include <QtGlobal>

#include <array>

/**
 * The SHA-256 digest of a file that an extraction (VArchive) or a tree writer
 * (VTreeWriter) wrote, taken from the bytes as they were written, the holes
 * of a sparse file as zeros: what reading the file back would give, without
 * reading it back.
 *
 * The file is named by its identity on its file system, as lstat() gives
 * it, which its hard links share and a rename keeps. A caller that lists the
 * tree afterwards takes the digest of each regular file it finds whose
 * device, inode and size match, and reads any other file itself.
 */
struct VFileDigest
{
    /** The device of the file's file system (st_dev). */
    quint64 device = 0;
    /** The file's inode number on it (st_ino). */
    quint64 inode = 0;
    /** The bytes written, holes included: the file's st_size once written. */
    qint64 size = 0;
    /** The SHA-256 of those bytes. */
    std::array<quint8, 32> sha256 {};
};

/** The digests of the files that one extraction or tree writer wrote, in no particular order. */
using VFileDigests = QVector<VFileDigest>;

// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/packagerecord.h>

#include <varchive/vfiledigest.h>

#include <QString>

#include <atomic>

namespace Trove
{
/**
 * The entries below the package directory directory as PackageRecord::scan()
 * describes them, in byte order of their paths: every entry at any depth,
 * hidden ones included, but the record's own file at the top; links are
 * read, never followed. With PackageRecord::Digests::Taken, the digest of
 * every file: the one in written whose device, inode and size are the
 * file's (what the writer of the tree took as it wrote it), or else read
 * from the file. Fails when a directory cannot be listed or a file to read
 * cannot be read, and, once cancelled (when given) is set, at the next block
 * of a file.
 */
PackageRecord scanPackageTree(const QString &directory, PackageRecord::Digests digests,
    const std::atomic<bool> *cancelled = nullptr, VFileDigests written = VFileDigests());
} // namespace Trove

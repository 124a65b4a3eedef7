// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/packagerecord.h>

#include <QString>

#include <atomic>

namespace Trove
{
/**
 * The entries below the package directory directory as PackageRecord::scan()
 * describes them, in byte order of their paths: every entry at any depth,
 * hidden ones included, but the record's own file at the top; links are
 * read, never followed. With PackageRecord::Digests::Taken, the digest of
 * every file. Fails when a directory cannot be listed or a file cannot be
 * read, and, once cancelled (when given) is set, at the next block of a file.
 */
PackageRecord scanPackageTree(
    const QString &directory, PackageRecord::Digests digests, const std::atomic<bool> *cancelled = nullptr);
} // namespace Trove

// Internal to libtrove: not API, never installed.
#pragma once

#include "packagemetadata_p.h"
#include "result_p.h"

#include <QMimeType>
#include <QString>

namespace Trove
{
/**
 * What the installer checks on a package directory before it copies
 * anything, once its metadata is read (readPackageMetadata() of
 * packagePath): that a record was read and holds no conflict (105), the
 * plug-in identifier (missing: 106, refused by isValidPluginId(): 107), and
 * the resource file that the package would be served from, which must pass
 * checkResourceFile() (105). The Failure's code is the Package::JobError that
 * an install or update fails with, its reason the message, and its file the
 * metadata or resource file the failure is about. src is the package as the
 * user named it, for the messages. The record read stays the caller's, for
 * those that go on with a package that fails (the linter).
 */
Result<void> checkPackageDirectory(
    const QString &src, const QString &packagePath, const Result<PackageMetadata> &metadata);

//! Whether pluginId may name a package's directory below a package root: ASCII
//! letters, digits, '_', '-' and '.', not beginning with '.', at most 255 of them.
bool isValidPluginId(const QString &pluginId);

//! The failure of a package that does not exist (102).
Failure missingPackage(const QString &src);
//! The failure of an archive of a type that no reader serves (103).
Failure unsupportedArchive(const QString &src, const QMimeType &mimeType);
//! The failure of an archive that its reader cannot open or extract (104).
Failure unreadableArchive(const QString &src);
} // namespace Trove

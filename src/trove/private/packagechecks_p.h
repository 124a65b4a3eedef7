// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/package.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QMimeType>
#include <QString>

namespace Trove
{
/**
 * The verdict of one of the installer's checks on a package: no error, or the
 * job error code and the message that an install or update fails with.
 */
struct PackageCheck
{
    //! 0 when the check passed.
    Package::JobError code = Package::NoError;
    QString message;
    //! The file, relative to the package directory, that the failure is
    //! about (a metadata file); empty when it is about the package as a whole.
    QString file;
    //! The metadata read; valid as soon as a metadata file could be read.
    VPluginMetaData metadata;

    bool isOk() const { return code == 0; }
};

/**
 * What the installer checks on a package directory before it copies anything:
 * its metadata (read with readPackageMetadata(), its problems failing with
 * 105), the plug-in identifier (missing: 106, refused by isValidPluginId():
 * 107), and the resource file that the package would be served from, which
 * must pass checkResourceFile() (105). src is the package as the user named
 * it, for the messages.
 */
PackageCheck checkPackageDirectory(const QString &src, const QString &packagePath);

//! Whether pluginId may name a package's directory below a package root: ASCII
//! letters, digits, '_', '-' and '.', not beginning with '.', at most 255 of them.
bool isValidPluginId(const QString &pluginId);

//! The failure of a package that does not exist (102).
PackageCheck missingPackage(const QString &src);
//! The failure of an archive of a type that no reader serves (103).
PackageCheck unsupportedArchive(const QString &src, const QMimeType &mimeType);
//! The failure of an archive that its reader cannot open or extract (104).
PackageCheck unreadableArchive(const QString &src);
} // namespace Trove

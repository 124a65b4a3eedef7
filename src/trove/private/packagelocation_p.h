// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QSharedPointer>
#include <QString>

class QTemporaryDir;

namespace Trove
{
class ResourceMapping;

//! Where a package is found for a path that Package::setPath() was given, and
//! what keeps it readable.
struct PackageLocation
{
    //! The package's path, ending in '/'; empty when nothing was found.
    QString path;
    //! The package's directory on disk: path, except for a package served from a resource.
    QString directory;
    //! The extracted copy of an archive; removed with the last package that uses it.
    QSharedPointer<QTemporaryDir> extraction;
    QSharedPointer<ResourceMapping> resource;
};

/**
 * Locates target: a package directory; a plug-in identifier, sought below
 * defaultPackageRoot in the generic data locations (a relative root) or in the
 * root itself (an absolute one); or a zip or tar archive, extracted into a
 * temporary directory, the package being its single top folder where it has
 * one. A directory that holds "metadata.json" and "contents.rcc" is served
 * from that resource.
 */
PackageLocation locatePackage(const QString &target, const QString &defaultPackageRoot);

/**
 * The metadata of the package in the zip or tar archive archiveFile, as
 * Package::setPath() reads it from the extracted archive, for a caller that
 * needs nothing else (the tool's guess of the package type): only the files
 * at the top of the package are extracted, so that the install that follows
 * is the only one to write out the package's files.
 */
TROVE_EXPORT VPluginMetaData readArchiveMetadata(const QString &archiveFile);

//! path with a trailing '/'.
QString withTrailingSlash(const QString &path);
} // namespace Trove

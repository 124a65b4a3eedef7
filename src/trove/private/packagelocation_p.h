// Internal to libtrove: not API, never installed.
#pragma once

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
} // namespace Trove

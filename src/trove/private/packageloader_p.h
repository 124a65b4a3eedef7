// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <QString>
#include <QStringList>

namespace Trove
{
//! The plug-in identifiers that PackageLoader::listPackages() gives for the
//! same arguments, in its order, without keeping a record per package: for a
//! caller that needs only the identifiers (the tool), to which the records of
//! 100,000 packages would cost over a hundred megabytes. Read from the listing
//! cache where it holds the listing; never stored there.
TROVE_EXPORT QStringList listPackageIds(const QString &packageFormat, const QString &packageRoot);

//! Drops the listing cache of the current loader, so that the next listing in
//! this process sees a package that was just installed, updated or removed.
void invalidatePackageListingCache();
} // namespace Trove

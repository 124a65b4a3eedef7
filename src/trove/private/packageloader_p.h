// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>
#include <QStringList>

namespace Trove
{
//! Drops the listing cache of the current loader, so that the next listing in
//! this process sees a package that was just installed, updated or removed.
void invalidatePackageListingCache();

class Package;
class PackageStructure;

//! The structure of package; null without one.
PackageStructure *structureOf(const Package &package);
//! The package type that the current loader made or was given structure
//! for; empty for a structure it does not know.
QString structureType(const PackageStructure *structure);
} // namespace Trove

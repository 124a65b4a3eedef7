// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>
#include <QStringList>

namespace Trove
{
//! Drops the listing cache of the current loader, so that the next listing in
//! this process sees a package that was just installed, updated or removed.
void invalidatePackageListingCache();
} // namespace Trove

// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>
#include <QStringList>

class VPluginMetaData;

namespace Trove
{
//! PackageLoader::packageTypes(): the package types that a package's or
//! structure plug-in's metadata declares.
QStringList readTroveTypes(const VPluginMetaData &metaData);
//! PackageLoader::structureMetaData(): the metadata of the structure plug-in
//! serving packageFormat, or an invalid record.
VPluginMetaData structureForTroveType(const QString &packageFormat);
//! True when name can be the directory of a package below a package root: one
//! path element, neither "." nor "..", so that it cannot lead out of the root.
bool isPackageDirectoryName(const QString &name);
} // namespace Trove

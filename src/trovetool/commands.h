#pragma once

#include "packagetool_p.h"

#include <QString>
#include <QStringList>

// The commands of trovetool. Each one runs with the state that the dispatch
// prepared and returns the exit status, or none while a job it started runs.
namespace Trove
{
//! --hash: the digest of the package at path.
int hashPackage(PackageToolPrivate &tool, const QString &path);
//! --show: a short description of a package directory or installed package.
int showPackageInfo(PackageToolPrivate &tool, const QString &pluginName);
//! --appstream-metainfo: the package's AppStream component.
int showAppstreamInfo(PackageToolPrivate &tool, const QString &pluginName);
//! --list: the installed plug-in ids of the working type.
int listCommand(PackageToolPrivate &tool);
//! --list-types: the tables of installable package types.
int listTypesCommand(PackageToolPrivate &tool);
//! --lint: what would go wrong when the package at path is installed;
//! status 5 when an install would fail.
int lintCommand(PackageToolPrivate &tool, const QString &path);
//! --pack: an archive of what an install of the package directory copies;
//! status 8 when none is written.
int packCommand(PackageToolPrivate &tool, const QString &directory);
//! --install.
CommandStatus installCommand(PackageToolPrivate &tool);
//! --remove and --upgrade.
CommandStatus removeOrUpgradeCommand(PackageToolPrivate &tool);
} // namespace Trove

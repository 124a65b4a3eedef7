#pragma once

#include "commandresult.h"

#include <QString>

// The commands of trovetool. Each reads the run's options and what the
// dispatch resolved for it, writes what it found through the output unit and
// returns how it ended, or the job it started.
namespace Trove
{
class ToolOptions;
struct PackageArgument;
struct PackageTarget;

//! --hash: the digest of the package at path.
CommandResult hashCommand(const ToolOptions &options, const QString &path);
//! --list-types: the tables of installable package types.
CommandResult listTypesCommand(const ToolOptions &options);
//! --lint: what would go wrong when the package at path is installed.
CommandResult lintCommand(const ToolOptions &options, const QString &path);
//! --pack: an archive of what an install of the package directory copies,
//! and with --sign its signature.
CommandResult packCommand(const ToolOptions &options, const QString &directory);
//! --verify: whether the archive is signed by a trusted key for its package.
CommandResult verifyCommand(const ToolOptions &options, const QString &archive);
//! --show: a description of a package directory, archive or installed package.
CommandResult showCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target);
//! --appstream-metainfo: the package's AppStream component.
CommandResult appstreamCommand(
    const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target);
//! --list: the installed plug-in ids of the target's type, or of every type.
CommandResult listCommand(const ToolOptions &options, const PackageTarget &target);
//! --install.
CommandOutcome installCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target);
//! --upgrade.
CommandOutcome upgradeCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target);
//! --remove.
CommandOutcome removeCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target);
//! --rollback: the previous version of the package pluginId back in its place.
CommandOutcome rollbackCommand(const ToolOptions &options, const PackageTarget &target, const QString &pluginId);
//! --files: the entries of the installed package pluginId.
CommandResult filesCommand(const ToolOptions &options, const PackageTarget &target, const QString &pluginId);
//! --verify-installed: the installed packages named, or all, against their records.
CommandResult verifyInstalledCommand(const ToolOptions &options, const PackageTarget &target);
} // namespace Trove

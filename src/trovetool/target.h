#pragma once

#include "commandresult.h"

#include <trove/package.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

namespace Trove
{
class ToolOptions;
struct PackageArgument;

/**
 * Where a run's command works: the package type and its package root, as
 * -t, -p and -g (or their absence) name them. Resolved once per type by
 * resolveTarget(); the commands read it and change nothing in it.
 */
struct PackageTarget
{
    QString type;
    //! A package of the type without a path, over the type's structure;
    //! without a structure when none serves the type.
    Package package;
    bool typeKnown = false;
    //! The package root that install and upgrade write into, --list lists
    //! and --remove removes from: absolute, without a final slash.
    QString root;
    //! Why there is no root, for the commands that need one; none when root is set.
    std::optional<CommandResult> noRoot;
    //! Whether -p or -g named the root: installed packages are then looked
    //! for in it alone, else in the type's root below every data location,
    //! the user's own first.
    bool rootNamed = false;

    //! The plug-in ids of the packages of the type installed where the run
    //! looks for them, each once.
    QStringList installedIds() const;
    bool isInstalled(const QString &pluginId) const { return installedIds().contains(pluginId); }
    //! A package of the type that finds installed packages where the run
    //! looks for them, given their plug-in id as its path.
    Package lookupPackage() const;
    //! The package through which install, upgrade and remove jobs work:
    //! over the type's structure, whose install(), replace() and uninstall()
    //! make the jobs.
    std::shared_ptr<Package> jobPackage() const;
};

//! The target for type, or the failure that -p and -g given together are.
std::variant<PackageTarget, CommandResult> resolveTarget(const ToolOptions &options, const QString &type);

//! The type that the run works on: -t, unless the package argument's own
//! metadata declares one and -t is absent or names the family "wallpaper".
QString workingType(const ToolOptions &options, const PackageArgument &argument);

//! The targets whose roots hold pluginId: target alone when its root does;
//! else, unless -t names the type, those of the other known types whose
//! roots hold it (-p names one root for all of them).
QList<PackageTarget> targetsHolding(const ToolOptions &options, const PackageTarget &target, const QString &pluginId);
//! The failure of a run that finds pluginId under the types of several
//! targets and cannot choose one.
CommandResult severalTypesHold(const QString &pluginId, const QList<PackageTarget> &targets);

//! A target for every known type, in the root where --list looks for its
//! packages; types without a root of their own only with -p.
std::variant<QList<PackageTarget>, CommandResult> targetsOfAllTypes(const ToolOptions &options);

//! The target whose root holds the installed package pluginId and takes a
//! change of it, or why there is none (not installed, installed as several
//! types, no root).
std::variant<PackageTarget, CommandResult> installedTarget(
    const ToolOptions &options, const PackageTarget &target, const QString &pluginId);

//! The directory of the installed package pluginId where the run looks for
//! it (the user's own data location first), or why there is none.
std::variant<QString, CommandResult> installedDirectory(
    const ToolOptions &options, const PackageTarget &target, const QString &pluginId);

//! Whether a structure serves type.
bool isKnownType(const QString &type);

//! The warning for a type that no structure serves, which says where
//! structure plug-ins are looked for.
QString unknownTypeMessage(const QString &type);
} // namespace Trove

#include "target.h"

#include "knowntypes.h"
#include "options.h"
#include "packageargument.h"

#include <trove/datalocations.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <qtcompat_p.h>

namespace Trove
{
namespace
{
// The package type that a package directory or archive declares: the legacy
// service type key first, then the first type of its metadata.
QString declaredType(const PackageArgument &argument)
{
    const VPluginMetaData metadata = argument.metadata();
    if (!metadata.isValid())
        return QString();
    const QString serviceType = metadata.value(QStringLiteral("X-Lumen-ServiceType"));
    if (!serviceType.isEmpty())
        return serviceType;
    const QStringList types = PackageLoader::packageTypes(metadata);
    return types.isEmpty() ? QString() : types.first();
}

// An explicit type is kept, except "wallpaper" (in any letter case, or its
// translation), which names a family of types rather than one.
bool mayGuessType(const ToolOptions &options, const PackageArgument &argument)
{
    if (argument.file.isEmpty())
        return false;
    if (!options.isSet(Option::Type))
        return true;
    const QString given = options.value(Option::Type);
    return given.compare(i18ndc(TROVE_TRANSLATION_DOMAIN, "package type", "wallpaper"), Qt::CaseInsensitive) == 0
        || given.compare(QLatin1String("wallpaper"), Qt::CaseInsensitive) == 0;
}

QString below(const QString &location, const QString &typeRoot)
{
    return QDir::cleanPath(QDir(location).filePath(typeRoot));
}

CommandResult noDataLocation()
{
    return { ToolStatus::InstallFailed,
        i18nd(TROVE_TRANSLATION_DOMAIN,
            "Error: There is no data directory to keep packages in: neither XDG_DATA_HOME nor HOME is set to an "
            "absolute path; set one, or give a package root with -p") };
}

// The root below a system data directory: the last that holds the type's
// root (the most global one), else the first, where an install creates it.
std::optional<QString> systemRoot(const QString &typeRoot)
{
    const QStringList locations = systemDataLocations();
    if (locations.isEmpty())
        return std::nullopt;
    for (auto it = locations.crbegin(); it != locations.crend(); ++it) {
        const QString candidate = below(*it, typeRoot);
        if (QFileInfo(candidate).isDir())
            return candidate;
    }
    return below(locations.first(), typeRoot);
}

// What -p, -g or neither make the root of a type whose default root is typeRoot.
void resolveRoot(PackageTarget &target, const ToolOptions &options, const QString &typeRoot)
{
    if (options.isSet(Option::PackageRoot)) {
        target.rootNamed = true;
        // Made absolute as the system would take it, so that messages and
        // documents name the directory that is used.
        target.root = QDir::cleanPath(QDir::current().absoluteFilePath(options.value(Option::PackageRoot)));
        return;
    }
    if (!QDir::isRelativePath(typeRoot)) {
        target.root = QDir::cleanPath(typeRoot);
        return;
    }
    if (options.isSet(Option::Global)) {
        target.rootNamed = true;
        const std::optional<QString> root = systemRoot(typeRoot);
        if (root) {
            target.root = *root;
        } else {
            target.noRoot = CommandResult(ToolStatus::InstallFailed,
                i18nd(TROVE_TRANSLATION_DOMAIN,
                    "Error: There is no system data directory: XDG_DATA_DIRS names no absolute path"));
        }
        return;
    }
    const QString location = userDataLocation();
    if (location.isEmpty())
        target.noRoot = noDataLocation();
    else
        target.root = below(location, typeRoot);
}
} // namespace

QStringList PackageTarget::installedIds() const
{
    // An empty root asks the loader's own search, the type's root below every
    // data location.
    return PackageLoader::self()->listPackageIds(type, rootNamed ? root : QString());
}

// A copy of the type's package: the job re-binds it to the installed
// directory, which the target's own package stays free of.
std::shared_ptr<Package> PackageTarget::jobPackage() const
{
    return std::make_shared<Package>(package);
}

Package PackageTarget::lookupPackage() const
{
    Package lookup = package;
    if (rootNamed)
        lookup.setDefaultPackageRoot(root);
    return lookup;
}

std::variant<PackageTarget, CommandResult> resolveTarget(const ToolOptions &options, const QString &type)
{
    // The index options took both once; they are accepted and do nothing.
    if (options.isSet(Option::PackageRoot) && options.isSet(Option::Global) && !options.isSet(Option::GenerateIndex)) {
        return CommandResult(ToolStatus::ConflictingRoots,
            i18ndc(TROVE_TRANSLATION_DOMAIN,
                "The user entered conflicting options packageroot and global, this is the error message "
                "telling the user he can use only one",
                "The packageroot and global options conflict with each other, please select only one."));
    }

    // An unset shell variable, most likely: taken for the working directory,
    // it would install there.
    if (options.isSet(Option::PackageRoot) && options.value(Option::PackageRoot).isEmpty()) {
        return CommandResult(ToolStatus::UsageError,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: --packageroot needs the path of a package root"));
    }

    PackageTarget target;
    target.type = type;
    target.package = PackageLoader::self()->loadPackage(type);
    target.typeKnown = target.package.hasValidStructure();
    resolveRoot(target, options, target.typeKnown ? target.package.defaultPackageRoot() : QString());
    return target;
}

QList<PackageTarget> targetsHolding(const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    if (target.isInstalled(pluginId))
        return { target };
    if (options.isSet(Option::Type))
        return {};
    QList<PackageTarget> holding;
    const QStringList types = knownPackageTypes().types();
    for (const QString &type : types) {
        if (type == target.type)
            continue;
        std::variant<PackageTarget, CommandResult> other = resolveTarget(options, type);
        if (PackageTarget *candidate = std::get_if<PackageTarget>(&other)) {
            if (candidate->isInstalled(pluginId))
                holding.append(std::move(*candidate));
        }
    }
    return holding;
}

CommandResult severalTypesHold(const QString &pluginId, const QList<PackageTarget> &targets)
{
    QStringList types;
    for (const PackageTarget &target : targets)
        types.append(target.type);
    return { ToolStatus::NotInstalled,
        i18nd(TROVE_TRANSLATION_DOMAIN,
            "Error: Plugin %1 is installed as more than one package type: %2; choose one with -t", pluginId,
            types.join(QStringLiteral(", "))) };
}

std::variant<QList<PackageTarget>, CommandResult> targetsOfAllTypes(const ToolOptions &options)
{
    QList<PackageTarget> targets;
    const QList<PackageTypeRow> rows = knownPackageTypes().all();
    QSet<QString> types;
    for (const PackageTypeRow &row : rows) {
        // A type without a package root of its own holds packages only in a
        // root given with -p; listed in the data location itself, it would
        // claim the packages of every other type.
        if (types.contains(row.type) || (row.root.isEmpty() && !options.isSet(Option::PackageRoot)))
            continue;
        types.insert(row.type);
        std::variant<PackageTarget, CommandResult> target = resolveTarget(options, row.type);
        if (const CommandResult *failure = std::get_if<CommandResult>(&target))
            return *failure;
        targets.append(std::get<PackageTarget>(std::move(target)));
    }
    return targets;
}
std::variant<PackageTarget, CommandResult> installedTarget(
    const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    const QList<PackageTarget> holding = targetsHolding(options, target, pluginId);
    if (holding.size() > 1)
        return severalTypesHold(pluginId, holding);
    if (holding.isEmpty()) {
        return CommandResult(
            ToolStatus::NotInstalled, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Plugin %1 is not installed.", pluginId));
    }
    if (holding.first().noRoot)
        return *holding.first().noRoot;
    return holding.first();
}

std::variant<QString, CommandResult> installedDirectory(
    const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    const QList<PackageTarget> holding = targetsHolding(options, target, pluginId);
    if (holding.size() > 1)
        return severalTypesHold(pluginId, holding);
    Package package = holding.isEmpty() ? Package() : holding.first().lookupPackage();
    package.setPath(pluginId);
    if (package.path().isEmpty()) {
        return CommandResult(
            ToolStatus::NotInstalled, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Plugin %1 is not installed.", pluginId));
    }
    return QDir::cleanPath(package.path());
}

QString workingType(const ToolOptions &options, const PackageArgument &argument)
{
    if (mayGuessType(options, argument)) {
        const QString guessed = declaredType(argument);
        if (!guessed.isEmpty())
            return guessed;
    }
    return options.value(Option::Type);
}

bool isKnownType(const QString &type)
{
    return PackageLoader::self()->loadPackage(type).hasValidStructure();
}

QString unknownTypeMessage(const QString &type)
{
    return i18nd(TROVE_TRANSLATION_DOMAIN,
        "Package type %1 not found: no structure plug-in provides it (they are looked for in "
        "trove/packagestructure/ below the directories of QT_PLUGIN_PATH and below %2)",
        type, QtCompat::pluginsPath());
}
} // namespace Trove

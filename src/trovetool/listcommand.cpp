#include "commands.h"
#include "options.h"
#include "output.h"

#include <trove/packageloader.h>
#include <trove/private/packageloader_p.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace Trove
{
namespace
{
//! The packages of one type in one root, as the list command finds them.
struct Listing
{
    QString type;
    QString root;
    //! The identifiers, sorted.
    QStringList ids;
    //! Their records, in the same order, for the JSON listing only: the
    //! records of 100,000 packages take more memory than all the rest of the tool.
    QList<VPluginMetaData> packages;
};

QString packageDirectory(const VPluginMetaData &metadata)
{
    return QFileInfo(metadata.metaDataFileName()).absolutePath();
}

Listing listing(const PackageToolPrivate &tool, const QStringList &types, const QString &root, bool withRecords)
{
    Listing found { types.join(QStringLiteral(", ")), root, QStringList(), QList<VPluginMetaData>() };
    if (!withRecords) {
        found.ids = tool.packages(types, root);
        found.ids.sort(Qt::CaseSensitive);
        return found;
    }
    found.packages = tool.installedPackages(types, root);
    std::sort(found.packages.begin(), found.packages.end(),
        [](const VPluginMetaData &a, const VPluginMetaData &b) { return a.pluginId() < b.pluginId(); });
    for (const VPluginMetaData &metadata : qAsConst(found.packages))
        found.ids.append(metadata.pluginId());
    return found;
}

void printListing(const Listing &found)
{
    Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "Listing service types: %1 in %2", found.type, found.root));
    for (const QString &pluginId : found.ids)
        Output::line(pluginId);
}

// Every type in the root where the list command would look for it.
std::optional<QList<Listing>> listingsOfAllTypes(const PackageToolPrivate &tool, bool withRecords)
{
    QList<Listing> listings;
    QSet<QString> types;
    for (const PackageTypeRow &row : tool.knownTypes().all()) {
        // A type without a package root of its own holds packages only in a
        // root given with -p; listed in the data location itself, it would
        // claim the packages of every other type.
        if (types.contains(row.type) || (row.root.isEmpty() && !tool.parser->isSet(Options::packageRoot())))
            continue;
        types.insert(row.type);
        const std::optional<QString> root = tool.findPackageRoot(row.root);
        if (!root)
            return std::nullopt;
        listings.append(listing(tool, { row.type }, *root, withRecords));
    }
    return listings;
}

int listAllTypes(const PackageToolPrivate &tool, bool json)
{
    const std::optional<QList<Listing>> listings = listingsOfAllTypes(tool, json);
    if (!listings)
        return 7;
    if (!json) {
        for (const Listing &found : *listings)
            printListing(found);
        return 0;
    }
    // A directory found for two types, in a root that they share, is listed
    // with the first.
    QJsonArray packages;
    QSet<QString> directories;
    for (const Listing &found : *listings) {
        for (const VPluginMetaData &metadata : found.packages) {
            const QString directory = packageDirectory(metadata);
            if (directories.contains(directory))
                continue;
            directories.insert(directory);
            QJsonObject entry = Output::packageJson(metadata, packageDirectory(metadata));
            entry.insert(QStringLiteral("type"), found.type);
            entry.insert(QStringLiteral("root"), found.root);
            packages.append(entry);
        }
    }
    Output::jsonDocument(QJsonObject { { QStringLiteral("packages"), packages } });
    return 0;
}
} // namespace

QList<VPluginMetaData> PackageToolPrivate::installedPackages(const QStringList &types, const QString &path) const
{
    QList<VPluginMetaData> result;
    QSet<QString> seen;
    for (const QString &type : types) {
        const QList<VPluginMetaData> installed = PackageLoader::self()->listPackages(type, path);
        for (const VPluginMetaData &metaData : installed) {
            const QString pluginId = metaData.pluginId();
            if (!seen.contains(pluginId)) {
                seen.insert(pluginId);
                result.append(metaData);
            }
        }
    }
    return result;
}

QStringList PackageToolPrivate::packages(const QStringList &types, const QString &path) const
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &type : types) {
        // The identifiers alone, without a record per package.
        const QStringList installed = listPackageIds(type, path);
        for (const QString &pluginId : installed) {
            if (!seen.contains(pluginId)) {
                seen.insert(pluginId);
                result.append(pluginId);
            }
        }
    }
    return result;
}

int listCommand(PackageToolPrivate &tool)
{
    const bool json = tool.parser->isSet(Options::json());
    if (tool.parser->isSet(Options::allTypes()))
        return listAllTypes(tool, json);

    const std::optional<QString> root = tool.findPackageRoot();
    if (!root)
        return 7;
    tool.packageRoot = *root;
    const Listing found = listing(tool, tool.pluginTypes, tool.packageRoot, json);
    if (!json) {
        printListing(found);
        return 0;
    }
    QJsonArray packages;
    for (const VPluginMetaData &metadata : found.packages)
        packages.append(Output::packageJson(metadata, packageDirectory(metadata)));
    Output::jsonDocument(QJsonObject { { QStringLiteral("type"), found.type }, { QStringLiteral("root"), found.root },
        { QStringLiteral("packages"), packages } });
    return 0;
}
} // namespace Trove

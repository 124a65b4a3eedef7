#include "commands.h"
#include "knowntypes.h"
#include "options.h"
#include "output.h"
#include "target.h"

#include <trove/packageloader.h>

#include <vi18n/vlocalizedstring.h>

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

Listing listing(const PackageTarget &target, bool withRecords)
{
    Listing found { target.type, target.root, QStringList(), QList<VPluginMetaData>() };
    if (!withRecords) {
        // The identifiers alone, without a record per package.
        found.ids = PackageLoader::self()->listPackageIds(target.type, target.root);
        found.ids.sort(Qt::CaseSensitive);
        return found;
    }
    found.packages = PackageLoader::self()->listPackages(target.type, target.root);
    std::sort(found.packages.begin(), found.packages.end(),
        [](const VPluginMetaData &a, const VPluginMetaData &b) { return a.pluginId() < b.pluginId(); });
    for (const VPluginMetaData &metadata : qAsConst(found.packages))
        found.ids.append(metadata.pluginId());
    return found;
}

// The columns of --details under a header and a rule, each column as wide as
// its widest cell and two spaces from the next; no line ends in spaces.
void printTable(const QStringList &header, const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QString &title : header)
        widths.append(title.size());
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < widths.size(); ++i)
            widths[i] = std::max<qsizetype>(widths.at(i), row.value(i).size());
    }
    const auto line = [&widths](const QStringList &cells) {
        QString text;
        for (qsizetype i = 0; i + 1 < widths.size(); ++i)
            text += cells.value(i).leftJustified(widths.at(i) + 2);
        text += cells.value(widths.size() - 1);
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    };
    QStringList rule;
    for (const qsizetype width : qAsConst(widths))
        rule.append(QString(width, QLatin1Char('-')));
    Output::line(line(header));
    Output::line(line(rule));
    for (const QStringList &row : rows)
        Output::line(line(row));
}

void printDetails(const Listing &found)
{
    QList<QStringList> rows;
    for (const VPluginMetaData &metadata : found.packages)
        rows.append({ metadata.pluginId(), metadata.version(), metadata.name() });
    printTable({ i18nd(TROVE_TRANSLATION_DOMAIN, "Id"), i18nd(TROVE_TRANSLATION_DOMAIN, "Version"),
                   i18nd(TROVE_TRANSLATION_DOMAIN, "Name") },
        rows);
}

void printListing(const Listing &found, bool details)
{
    Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "Listing service types: %1 in %2", found.type, found.root));
    if (details) {
        printDetails(found);
        return;
    }
    for (const QString &pluginId : found.ids)
        Output::line(pluginId);
}

// One document for one type and for all: every package with the type it was
// listed for and that type's root, and the roots that were listed, empty or
// not. A directory found for two types, in a root that they share, is listed
// with the first.
void printJson(const QList<Listing> &listings)
{
    QJsonArray packages;
    QJsonArray roots;
    QSet<QString> directories;
    for (const Listing &found : listings) {
        roots.append(QJsonObject { { QStringLiteral("type"), found.type }, { QStringLiteral("root"), found.root } });
        for (const VPluginMetaData &metadata : found.packages) {
            const QString directory = packageDirectory(metadata);
            if (directories.contains(directory))
                continue;
            directories.insert(directory);
            QJsonObject entry = Output::packageJson(metadata, directory);
            entry.insert(QStringLiteral("type"), found.type);
            entry.insert(QStringLiteral("root"), found.root);
            packages.append(entry);
        }
    }
    Output::jsonDocument(QJsonObject { { QStringLiteral("packages"), packages }, { QStringLiteral("roots"), roots } });
}

} // namespace

CommandResult listCommand(const ToolOptions &options, const PackageTarget &target)
{
    QList<PackageTarget> targets { target };
    if (options.isSet(Option::AllTypes)) {
        std::variant<QList<PackageTarget>, CommandResult> all = targetsOfAllTypes(options);
        if (const CommandResult *failure = std::get_if<CommandResult>(&all))
            return *failure;
        targets = std::get<QList<PackageTarget>>(std::move(all));
    } else if (!target.typeKnown) {
        return { ToolStatus::UnknownType,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1", unknownTypeMessage(target.type)) };
    }

    const bool json = options.isSet(Option::Json);
    const bool details = options.isSet(Option::Details);
    QList<Listing> listings;
    for (const PackageTarget &listed : qAsConst(targets)) {
        if (listed.noRoot)
            return *listed.noRoot;
        listings.append(listing(listed, json || details));
    }
    if (json) {
        printJson(listings);
    } else {
        for (const Listing &found : qAsConst(listings))
            printListing(found, details);
    }
    return ToolStatus::Success;
}
} // namespace Trove

/*
 * Relates package types to the structure plug-ins that serve them. The lookup tries the plug-in
 * path that a type's name suggests and searches the whole plug-in directory when that fails; both
 * ways accept a plug-in only if the types read from its metadata contain the wanted one. A
 * separate check vets names for package directories.
 */
#include "packagetypes_p.h"

#include "filepath_p.h"
#include "trove_debug_p.h"

#include <vcoreaddons/vpluginmetadata.h>

#include <QJsonObject>
#include <QVariant>

namespace Trove
{
namespace
{
const QString &packageStructureDirectory()
{
    static const QString directory = QStringLiteral("trove/packagestructure");
    return directory;
}

// The service type under which structure plug-ins declare themselves; a plug-in
// that names only this one serves the type spelled by its identifier.
const QStringList &ignoreStringList()
{
    static const QStringList list { QStringLiteral("Trove/PackageStructure") };
    return list;
}
} // namespace

QStringList readTroveTypes(const VPluginMetaData &metaData)
{
    // An explicit structure wins: service types and identifier are then not looked at.
    const QString structure = metaData.value(QStringLiteral("TroveStructure"), QString());
    if (!structure.isEmpty())
        return { structure };

    QStringList types = metaData.rawData()
                            .value(QLatin1String("VPlugin"))
                            .toObject()
                            .value(QLatin1String("ServiceTypes"))
                            .toVariant()
                            .toStringList();
    // Compares the whole list: if another type stands beside the generic one, both are returned as
    // declared.
    if (types == ignoreStringList())
        types = QStringList { metaData.pluginId() };

    // Without declared types, an identifier spelled like a type serves as one: "A/B" gives "A/B",
    // "ab" gives an empty list. Metadata from a .json file is excepted.
    if (types.isEmpty() && !metaData.fileName().endsWith(QLatin1String(".json"))
        && metaData.pluginId().contains(QLatin1Char('/')))
        types = QStringList { metaData.pluginId() };
    return types;
}

VPluginMetaData structureForTroveType(const QString &packageFormat)
{
    const QString guessedPath = joinPath(
        { packageStructureDirectory(), packageFormat.toLower().replace(QLatin1Char('/'), QLatin1Char('_')) });
    const VPluginMetaData guessed(guessedPath);
    // The path alone proves nothing, as different types share one: "A/B" and "a_b" both lead to
    // a_b. The comparison with the declared types is case-sensitive.
    if (guessed.isValid() && readTroveTypes(guessed).contains(packageFormat))
        return guessed;

    qCDebug(TROVE_LOG) << "Could not find package structure for" << packageFormat
                       << "by plugin path. The guessed path was" << guessedPath;

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(packageStructureDirectory(),
        [packageFormat](const VPluginMetaData &metaData) { return readTroveTypes(metaData).contains(packageFormat); });
    // With several matches, the first one found is taken.
    return plugins.isEmpty() ? VPluginMetaData() : plugins.constFirst();
}

bool isPackageDirectoryName(const QString &name)
{
    // Only the exact names "." and ".." are refused; "..a" and ".a" pass.
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}
} // namespace Trove

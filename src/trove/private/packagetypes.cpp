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

/*!
    Returns the package types that \a metaData declares, in order.

    A non-empty top-level "TroveStructure" value is the one type. Otherwise the
    "ServiceTypes" of the "VPlugin" object are the types, except that a record
    that names only "Trove/PackageStructure" (a structure plug-in) declares the
    type spelled by its identifier. A record without either key, read from an
    older desktop-style file, counts as declaring its identifier when that
    looks like a type (holds a '/').
*/
QStringList readTroveTypes(const VPluginMetaData &metaData)
{
    const QString structure = metaData.value(QStringLiteral("TroveStructure"), QString());
    if (!structure.isEmpty())
        return { structure };

    QStringList types = metaData.rawData()
                            .value(QLatin1String("VPlugin"))
                            .toObject()
                            .value(QLatin1String("ServiceTypes"))
                            .toVariant()
                            .toStringList();
    if (types == ignoreStringList())
        types = QStringList { metaData.pluginId() };

    if (types.isEmpty() && !metaData.fileName().endsWith(QLatin1String(".json"))
        && metaData.pluginId().contains(QLatin1Char('/')))
        types = QStringList { metaData.pluginId() };
    return types;
}

/*!
    Returns the metadata of the structure plug-in that serves \a packageFormat,
    or an invalid record when none does.

    The plug-in file named after the type ("Lumen/Applet" gives
    "trove/packagestructure/lumen_applet") is tried first, which spares a scan
    of the whole plug-in directory in the common case; it is taken only if it
    declares the type. Otherwise every structure plug-in, statically
    registered ones included, is searched.
*/
VPluginMetaData structureForTroveType(const QString &packageFormat)
{
    const QString guessedPath = joinPath(
        { packageStructureDirectory(), packageFormat.toLower().replace(QLatin1Char('/'), QLatin1Char('_')) });
    const VPluginMetaData guessed(guessedPath);
    if (guessed.isValid() && readTroveTypes(guessed).contains(packageFormat))
        return guessed;

    qCDebug(TROVE_LOG) << "Could not find package structure for" << packageFormat
                       << "by plugin path. The guessed path was" << guessedPath;

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(packageStructureDirectory(),
        [packageFormat](const VPluginMetaData &metaData) { return readTroveTypes(metaData).contains(packageFormat); });
    return plugins.isEmpty() ? VPluginMetaData() : plugins.constFirst();
}

bool isPackageDirectoryName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}
} // namespace Trove

/*
 * Gathers the package types the tool can install: two rows written out here, then rows built from
 * the structure plug-ins that findPlugins() returns at the call. Nothing is cached, so each
 * knownPackageTypes() call searches again.
 */
#include "knowntypes.h"

#include <trove/package.h>
#include <trove/packageloader.h>

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QMap>

namespace Trove
{
QString genericType()
{
    return QStringLiteral("Trove/Generic");
}

QStringList KnownPackageTypes::types() const
{
    QStringList types;
    for (const PackageTypeRow &row : all()) {
        // A plug-in may provide a built-in type too: with "Trove/Generic" in both lists, all()
        // holds two rows and this result one.
        if (!types.contains(row.type))
            types.append(row.type);
    }
    return types;
}

KnownPackageTypes knownPackageTypes()
{
    KnownPackageTypes known;
    known.builtIn = {
        { genericType(), i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/Generic"), QStringLiteral("trove/packages/"), {} },
        { QStringLiteral("Trove/GenericQML"), i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/GenericQML"),
            QStringLiteral("trove/genericqml/"), {} },
    };

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("trove/packagestructure"));
    known.pluginsFound = !plugins.isEmpty();
    QMap<QString, PackageTypeRow> provided;
    for (const VPluginMetaData &info : plugins) {
        const QStringList types = PackageLoader::packageTypes(info);
        if (types.isEmpty())
            continue;
        const Package typePackage = PackageLoader::self()->loadPackage(types.first());
        // insert() replaces an earlier row of the same type, and values() returns the rows in key
        // order.
        provided.insert(
            types.first(), { types.first(), types.first(), typePackage.defaultPackageRoot(), info.fileName() });
    }
    known.provided = provided.values();
    return known;
}
} // namespace Trove

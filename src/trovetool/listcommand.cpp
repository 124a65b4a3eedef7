#include "commands.h"

#include <trove/packageloader.h>

#include <vi18n/vlocalizedstring.h>

#include <QSet>

namespace Trove
{
QStringList PackageToolPrivate::packages(const QStringList &types, const QString &path) const
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &type : types) {
        const QList<VPluginMetaData> installed = PackageLoader::self()->listPackages(type, path);
        for (const VPluginMetaData &metaData : installed) {
            const QString pluginId = metaData.pluginId();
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
    const std::optional<QString> root = tool.findPackageRoot();
    if (!root)
        return 7;
    tool.packageRoot = *root;
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Listing service types: %1 in %2",
        tool.pluginTypes.join(QStringLiteral(", ")), tool.packageRoot));

    QStringList list = tool.packages(tool.pluginTypes, tool.packageRoot);
    list.sort(Qt::CaseSensitive);
    for (const QString &pluginId : qAsConst(list))
        tool.coutput(pluginId);
    return 0;
}
} // namespace Trove

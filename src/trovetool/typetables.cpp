#include "commands.h"
#include "output.h"

#include <trove/packageloader.h>
#include <trove/private/packagetypes_p.h>

#include <vi18n/vlocalizedstring.h>

#include <algorithm>

namespace Trove
{
int listTypesCommand(PackageToolPrivate &tool)
{
    tool.listTypes();
    return 0;
}

void PackageToolPrivate::listTypes()
{
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Package types that are installable with this tool:"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Built in:"));

    QMap<QString, QString> builtIns;
    builtIns.insert(i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/Generic"), QStringLiteral("trove/packages/"));
    builtIns.insert(i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/GenericQML"), QStringLiteral("trove/genericqml/"));
    renderTypeTable(builtIns);

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("trove/packagestructure"));
    if (plugins.isEmpty())
        return;

    Output::tableLine(QStringLiteral("\n"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Provided by plugins:"));

    QMap<QString, QString> provided;
    for (const VPluginMetaData &info : plugins) {
        const QStringList types = readTroveTypes(info);
        if (types.isEmpty())
            continue;
        const Package typePackage = PackageLoader::self()->loadPackage(types.first());
        provided.insert(types.first(), typePackage.defaultPackageRoot());
    }
    renderTypeTable(provided);
}

void PackageToolPrivate::renderTypeTable(const QMap<QString, QString> &plugins)
{
    const QString nameHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Trove Structure Name");
    const QString pathHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Path");

    int nameWidth = nameHeader.length();
    int pathWidth = pathHeader.length();
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it) {
        nameWidth = std::max(nameWidth, it.key().length());
        pathWidth = std::max(pathWidth, it.value().length());
    }

    // Two spaces after each column, padding included, so that every column
    // starts at the same position on every line.
    const auto line = [nameWidth, pathWidth](const QString &name, const QString &path) {
        return name + QString(nameWidth - name.length() + 2, QLatin1Char(' ')) + path
            + QString(pathWidth - path.length() + 2, QLatin1Char(' ')) + QLatin1Char('\n');
    };

    Output::tableLine(line(nameHeader, pathHeader));
    Output::tableLine(line(QString(nameWidth, QLatin1Char('-')), QString(pathWidth, QLatin1Char('-'))));
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it)
        Output::tableLine(line(it.key(), it.value()));
}
} // namespace Trove

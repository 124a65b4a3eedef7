#include "commands.h"
#include "options.h"
#include "output.h"

#include <trove/packageloader.h>
#include <trove/private/packagetypes_p.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace Trove
{
namespace
{
QMap<QString, QString> typeTable(const QList<PackageTypeRow> &rows)
{
    QMap<QString, QString> table;
    for (const PackageTypeRow &row : rows)
        table.insert(row.label, row.root);
    return table;
}

QJsonObject typesDocument(const KnownPackageTypes &known)
{
    QJsonArray types;
    const auto append = [&types](const PackageTypeRow &row, const QJsonValue &source) {
        types.append(QJsonObject { { QStringLiteral("type"), row.type }, { QStringLiteral("root"), row.root },
            { QStringLiteral("source"), source } });
    };
    for (const PackageTypeRow &row : known.builtIn)
        append(row, QStringLiteral("builtin"));
    // A plug-in linked into the program has no file to name.
    for (const PackageTypeRow &row : known.provided)
        append(row, row.pluginFile.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.pluginFile));
    return QJsonObject { { QStringLiteral("types"), types } };
}
} // namespace

int listTypesCommand(PackageToolPrivate &tool)
{
    if (tool.parser->isSet(Options::json()))
        Output::jsonDocument(typesDocument(tool.knownTypes()));
    else
        tool.listTypes();
    return 0;
}

KnownPackageTypes PackageToolPrivate::knownTypes() const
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
        const QStringList types = readTroveTypes(info);
        if (types.isEmpty())
            continue;
        const Package typePackage = PackageLoader::self()->loadPackage(types.first());
        provided.insert(
            types.first(), { types.first(), types.first(), typePackage.defaultPackageRoot(), info.fileName() });
    }
    known.provided = provided.values();
    return known;
}

void PackageToolPrivate::listTypes()
{
    const KnownPackageTypes known = knownTypes();
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Package types that are installable with this tool:"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Built in:"));
    renderTypeTable(typeTable(known.builtIn));
    if (!known.pluginsFound)
        return;

    Output::tableLine(QStringLiteral("\n"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Provided by plugins:"));
    renderTypeTable(typeTable(known.provided));
}

void PackageToolPrivate::renderTypeTable(const QMap<QString, QString> &plugins)
{
    const QString nameHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Trove Structure Name");
    const QString pathHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Path");

    qsizetype nameWidth = nameHeader.length();
    qsizetype pathWidth = pathHeader.length();
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it) {
        nameWidth = std::max<qsizetype>(nameWidth, it.key().length());
        pathWidth = std::max<qsizetype>(pathWidth, it.value().length());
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

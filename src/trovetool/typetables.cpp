/*
 * Lists the known package types, either as a JSON document or as text tables for reading.
 * listTypesCommand() takes one snapshot of the types and hands it to typesDocument() or
 * printTables(). The text path first sorts the rows into a map and then measures them, so that the
 * columns line up; the JSON path keeps the rows as they come.
 */
#include "commands.h"
#include "knowntypes.h"
#include "options.h"
#include "output.h"

#include <vi18n/vlocalizedstring.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include <algorithm>

namespace Trove
{
namespace
{
// The map orders the rows by label, and of two rows with the same label only the later one is
// shown.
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
    // Uses the type itself, not the label of the text tables, and keeps duplicates. An empty root
    // becomes null, so a reader can tell it from a path.
    const auto append = [&types](const PackageTypeRow &row, const QJsonValue &source) {
        types.append(QJsonObject { { QStringLiteral("type"), row.type },
            { QStringLiteral("root"), row.root.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.root) },
            { QStringLiteral("source"), source } });
    };
    for (const PackageTypeRow &row : known.builtIn)
        append(row, QStringLiteral("builtin"));
    // A plug-in linked into the program has no file to name.
    for (const PackageTypeRow &row : known.provided)
        append(row, row.pluginFile.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(row.pluginFile));
    return QJsonObject { { QStringLiteral("types"), types } };
}

void renderTypeTable(const QMap<QString, QString> &plugins)
{
    const QString nameHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Trove Structure Name");
    const QString pathHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Path");

    // The headers set the least width, so the columns hold even for an empty table.
    qsizetype nameWidth = nameHeader.length();
    qsizetype pathWidth = pathHeader.length();
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it) {
        nameWidth = std::max<qsizetype>(nameWidth, it.key().length());
        pathWidth = std::max<qsizetype>(pathWidth, it.value().length());
    }

    // Two spaces after each column, padding included, so that every column
    // starts at the same position on every line.
    const auto line = [nameWidth, pathWidth](const QString &name, const QString &path) {
        // The widths are the maxima found above, so the padding is at least two spaces. With a
        // name column of 20, a name of 5 characters gets 20 - 5 + 2 = 17 spaces.
        return name + QString(nameWidth - name.length() + 2, QLatin1Char(' ')) + path
            + QString(pathWidth - path.length() + 2, QLatin1Char(' '));
    };

    Output::line(line(nameHeader, pathHeader));
    Output::line(line(QString(nameWidth, QLatin1Char('-')), QString(pathWidth, QLatin1Char('-'))));
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it)
        Output::line(line(it.key(), it.value()));
}

void printTables(const KnownPackageTypes &known)
{
    Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "Package types that are installable with this tool:"));
    Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "Built in:"));
    renderTypeTable(typeTable(known.builtIn));
    // Without plug-ins the second heading is left out too, rather than printed over an empty
    // table.
    if (!known.pluginsFound)
        return;

    Output::line(QString());
    Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "Provided by plugins:"));
    renderTypeTable(typeTable(known.provided));
}
} // namespace

CommandResult listTypesCommand(const ToolOptions &options)
{
    const KnownPackageTypes known = knownPackageTypes();
    if (options.isSet(Option::Json))
        Output::jsonDocument(typesDocument(known));
    else
        printTables(known);
    // Finding no plug-in types is still a success.
    return ToolStatus::Success;
}
} // namespace Trove

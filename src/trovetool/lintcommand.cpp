#include "commands.h"
#include "options.h"
#include "output.h"
#include "packagelint.h"

#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace Trove
{
namespace
{
// The package root that an install of the package at path would go into:
// the one given with -p, else the user's own root of the type given with -t
// or declared by the package (Trove/Generic's for a type that no structure
// serves). An archive is extracted there, as an install would extract it.
QString stagingRoot(PackageToolPrivate &tool, const QString &path)
{
    if (tool.parser->isSet(Options::packageRoot()))
        return tool.parser->value(Options::packageRoot());
    QString type = tool.parser->isSet(Options::type()) ? tool.parser->value(Options::type()) : declaredType(path);
    PackageStructure *structure = PackageLoader::self()->loadPackageStructure(type);
    QString typeRoot = structure ? Package(structure).defaultPackageRoot() : QString();
    if (typeRoot.isEmpty())
        typeRoot = Package(PackageLoader::self()->loadPackageStructure(genericType())).defaultPackageRoot();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + typeRoot;
}

QJsonArray findingsArray(const QVector<LintFinding> &findings)
{
    QJsonArray array;
    for (const LintFinding &finding : findings)
        array.append(
            QJsonObject { { QStringLiteral("file"), finding.file }, { QStringLiteral("message"), finding.message } });
    return array;
}
} // namespace

int lintCommand(PackageToolPrivate &tool, const QString &path)
{
    const LintReport report = lintPackage(path, QFileInfo(path).isFile() ? stagingRoot(tool, path) : QString());
    if (tool.parser->isSet(Options::json())) {
        const QJsonObject document { { QStringLiteral("errors"), findingsArray(report.errors) },
            { QStringLiteral("warnings"), findingsArray(report.warnings) } };
        Output::line(QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact)));
    } else {
        const QStringList lines = report.findingLines();
        for (const QString &line : lines)
            Output::line(line);
        Output::line(report.summaryLine());
    }
    return report.hasErrors() ? 5 : 0;
}
} // namespace Trove

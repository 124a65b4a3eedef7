#include "commands.h"
#include "options.h"
#include "output.h"
#include "packagelint.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Trove
{
namespace
{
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
    const LintReport report = lintPackage(path);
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

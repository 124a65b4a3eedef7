#include "appstreamwriter.h"
#include "interruption.h"
#include "lint.h"

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QBuffer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Trove
{
namespace
{
// The validator reads no network (the URLs of the document are not fetched)
// and is given this long, far more than it needs for one small document.
constexpr int ValidatorTimeoutMs = 60000;

QString severityName(QChar letter)
{
    switch (letter.unicode()) {
    case 'E':
        return i18nd(TROVE_TRANSLATION_DOMAIN, "error");
    case 'W':
        return i18nd(TROVE_TRANSLATION_DOMAIN, "warning");
    case 'I':
        return i18nd(TROVE_TRANSLATION_DOMAIN, "info");
    default:
        return i18nd(TROVE_TRANSLATION_DOMAIN, "pedantic");
    }
}

// The validator's text report gives one issue a line, "E: <component>:<line>:
// <tag> <hint>", then a summary line, which is left out.
QStringList validatorIssues(const QString &output)
{
    static const QRegularExpression issue(QStringLiteral("^([EWIP]): (.+)$"), QRegularExpression::MultilineOption);
    QStringList issues;
    QRegularExpressionMatchIterator it = issue.globalMatch(output);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        issues.append(i18nd(TROVE_TRANSLATION_DOMAIN, "the AppStream validator reports (%1): %2",
            severityName(match.captured(1).at(0)), match.captured(2)));
    }
    return issues;
}

// What the AppStream validator says of the document that --appstream-metainfo
// writes for the package.
void checkAppstream(PackageLint &report)
{
    const VPluginMetaData metadata = report.metadata();
    const QString file = QFileInfo(metadata.metaDataFileName()).fileName();
    // Nothing would be written; the missing description has a warning of its own.
    if (!hasAppstreamComponent(metadata))
        return;
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty()) {
        report.addWarning(file,
            i18nd(TROVE_TRANSLATION_DOMAIN,
                "the AppStream metainfo that --appstream-metainfo writes was not checked: appstreamcli is not "
                "installed"));
        return;
    }

    // The document goes to the validator through a pipe, named by the path
    // of its standard input: no file is written anywhere for it.
    QBuffer document;
    document.open(QIODevice::WriteOnly);
    writeAppstreamComponent(metadata, appstreamParentApp(metadata), &document);

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(validator,
        { QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--no-color"),
            QStringLiteral("/dev/stdin") });
    process.write(document.data());
    process.closeWriteChannel();
    if (!process.waitForFinished(ValidatorTimeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        report.addWarning(file,
            i18nd(TROVE_TRANSLATION_DOMAIN, "the AppStream metainfo was not checked: %1 did not finish", validator));
        return;
    }
    const QString output = QString::fromUtf8(process.readAll());
    const QStringList issues = validatorIssues(output);
    for (const QString &issue : issues)
        report.addWarning(file, issue);
    // A failure without a single issue is the validator's own failure.
    if (issues.isEmpty() && process.exitCode() != 0) {
        report.addWarning(file,
            i18nd(TROVE_TRANSLATION_DOMAIN, "the AppStream metainfo was not checked: %1 failed: %2", validator,
                output.trimmed()));
    }
}
} // namespace

PackageLint lintPackage(const QString &path, const QString &stagingRoot)
{
    // Ctrl-C stops the extraction of an archive (see Interruption).
    PackageLint lint = PackageLint::check(path, stagingRoot, &Interruption::requested);
    // The document of a package that does not install is not worth checking:
    // without an identifier, say, it says little but that.
    if (lint.metadata().isValid() && !lint.hasErrors())
        checkAppstream(lint);
    return lint;
}
} // namespace Trove

#include "packagelint.h"

#include "lintrules.h"

#include <trove/private/packagearchive_p.h>
#include <trove/private/packagechecks_p.h>
#include <trove/private/packagefilesystem_p.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace Trove
{
namespace
{
// As long as a change waits for the root's lock.
constexpr int LockTimeoutMs = 10000;

void addCheckError(LintReport &report, const PackageCheck &check, const QString &reason = QString())
{
    report.addError(
        check.file, reason.isEmpty() ? check.message : QStringLiteral("%1 (%2)").arg(check.message, reason));
}

// As the installer reads an archive: the same reader, the whole tree
// extracted, and the package in its single top folder when it has one. What
// the reader does not write, or writes against the link rule, goes into
// leftOut.
bool extractArchive(LintReport &report, const QString &path, const QString &stagingRoot, QVector<LeftOutEntry> *leftOut)
{
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(path);
    const std::unique_ptr<VArchive> archive = openPackageArchive(path, mimeType);
    if (!archive) {
        addCheckError(report, unsupportedArchive(path, mimeType));
        return false;
    }
    if (!archive->isOpen()) {
        addCheckError(report, unreadableArchive(path), archive->errorString());
        return false;
    }
    // The root is made and cleaned as a writer of it would, so that a killed
    // run's staging goes with the next change of the root.
    const FileSystemResult madeRoot = makeDirectory(stagingRoot);
    if (madeRoot) {
        cleanUpPackageRoot(stagingRoot, LockTimeoutMs);
    }
    report.extraction = std::make_unique<StagingDirectory>(stagingRoot);
    if (!report.extraction->isValid()) {
        report.addError(QString(),
            i18nd(TROVE_TRANSLATION_DOMAIN, "Cannot create a directory to extract %1 into: %2", path,
                withReason(stagingRoot, madeRoot ? report.extraction->reason() : madeRoot.reason())));
        return false;
    }
    const QString tree = report.extraction->path() + QStringLiteral("/package");
    const VArchiveDirectory *root = archive->directory();
    if (!root->copyTo(tree, true)) {
        addCheckError(report, unreadableArchive(path), archive->errorString());
        return false;
    }
    const QString folder = packageFolder(root);
    report.packagePath = tree + QLatin1Char('/') + folder;
    // A hard link that is not deleted from the private tree only shows
    // among the entries too.
    bool deleted = true;
    *leftOut = entriesLeftOutByReader(*archive, report.packagePath, folder, &deleted);
    if (!folder.isEmpty())
        report.shownPath = path + QLatin1Char('/') + folder.chopped(1);
    return true;
}
} // namespace

LintReport::LintReport() = default;
LintReport::~LintReport() = default;
LintReport::LintReport(LintReport &&other) noexcept = default;
LintReport &LintReport::operator=(LintReport &&other) noexcept = default;

QString LintReport::shown(const QString &relative) const
{
    if (relative.isEmpty())
        return shownPath;
    return shownPath.endsWith(QLatin1Char('/')) ? shownPath + relative : shownPath + QLatin1Char('/') + relative;
}

// The two prefixes stay untranslated, like the JSON keys: editors and scripts
// match them.
QStringList LintReport::findingLines() const
{
    QStringList lines;
    for (const LintFinding &finding : errors)
        lines.append(QStringLiteral("error: %1: %2").arg(finding.file, finding.message));
    for (const LintFinding &finding : warnings)
        lines.append(QStringLiteral("warning: %1: %2").arg(finding.file, finding.message));
    return lines;
}

QString LintReport::summaryLine() const
{
    return i18nd(
        TROVE_TRANSLATION_DOMAIN, "%1: errors: %2, warnings: %3", path, int(errors.size()), int(warnings.size()));
}

void LintReport::addError(const QString &relative, const QString &message)
{
    errors.append({ shown(relative), message });
}

void LintReport::addWarning(const QString &relative, const QString &message)
{
    warnings.append({ shown(relative), message });
}

LintReport lintPackage(const QString &path, const QString &stagingRoot)
{
    LintReport report;
    report.path = path;
    report.shownPath = path;
    const QFileInfo source(path);
    if (!source.exists()) {
        addCheckError(report, missingPackage(path));
        return report;
    }
    QVector<LeftOutEntry> leftOutByReader;
    if (source.isDir()) {
        report.packagePath = path;
    } else if (!extractArchive(report, path, stagingRoot, &leftOutByReader)) {
        return report;
    }

    const PackageCheck check = checkPackageDirectory(path, report.packagePath);
    if (!check.isOk())
        addCheckError(report, check);
    report.metadata = check.metadata;
    report.contents = installableEntries(report.packagePath);
    if (!leftOutByReader.isEmpty()) {
        report.contents.leftOut += leftOutByReader;
        std::sort(report.contents.leftOut.begin(), report.contents.leftOut.end(),
            [](const LeftOutEntry &a, const LeftOutEntry &b) { return a.path.toUtf8() < b.path.toUtf8(); });
    }
    // The copy would fail part way.
    if (!report.contents.isComplete())
        report.addError(QString(), report.contents.error);

    checkContents(report);
    if (report.metadata.isValid()) {
        checkMetadataFields(report);
        checkPackageTypes(report);
        checkDependencies(report);
    }
    // The document of a package that does not install is not worth checking:
    // without an identifier, say, it says little but that.
    if (report.metadata.isValid() && !report.hasErrors())
        checkAppstream(report);
    return report;
}
} // namespace Trove

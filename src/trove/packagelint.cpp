#include "packagelint.h"

#include "private/filepath_p.h"
#include "private/packagearchive_p.h"
#include "private/packagechecks_p.h"
#include "private/packagefilesystem_p.h"
#include "private/packagelint_p.h"
#include "private/trove_debug_p.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// As long as a change waits for the root's lock.
constexpr int LockTimeoutMs = 10000;

void addCheckError(PackageLintPrivate &report, const Failure &check, const QString &reason = QString())
{
    report.addError(check.file, reason.isEmpty() ? check.reason : QStringLiteral("%1 (%2)").arg(check.reason, reason));
}

// As the installer reads an archive: the same reader, the whole tree
// extracted, and the package in its single top folder when it has one. What
// the reader does not write, or writes against the link rule, goes into
// leftOut.
bool extractArchive(PackageLintPrivate &report, const QString &path, const QString &stagingRoot,
    const std::function<bool()> &isInterrupted, QVector<LeftOutEntry> *leftOut)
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
        // Not cleaned, the root still takes the extraction: what it holds
        // waits for the next writer.
        const FileSystemResult cleaned = cleanUpPackageRoot(stagingRoot, LockTimeoutMs);
        if (!cleaned) {
            qCWarning(TROVE_LOG) << "Could not clean up" << stagingRoot << ":" << cleaned.reason();
        }
    }
    report.extraction = std::make_unique<StagingDirectory>(stagingRoot);
    if (!report.extraction->isValid()) {
        report.addError(QString(),
            i18nd("libtrove5", "Cannot create a directory to extract %1 into: %2", path,
                withReason(stagingRoot, madeRoot ? report.extraction->reason() : madeRoot.reason())));
        return false;
    }
    const QString tree = joinPath({ report.extraction->path(), QStringLiteral("package") });
    // The caller may stop the extraction (Ctrl-C in the tool); the staging
    // goes with the result.
    archive->setInterruptionCheck(isInterrupted);
    const VArchiveDirectory *root = archive->directory();
    if (!root->copyTo(tree, true)) {
        addCheckError(report, unreadableArchive(path), archive->errorString());
        return false;
    }
    const QString folder = packageFolder(root);
    report.packagePath = joinPath({ tree, folder });
    *leftOut = entriesLeftOutByReader(*archive, folder);
    // A hard link that is not deleted from the private tree only shows
    // among the entries too.
    const FileSystemResult removed = removeHardLinksLeftOut(report.packagePath, *leftOut);
    if (!removed)
        qCWarning(TROVE_LOG) << "Could not delete a hard link below" << report.packagePath << ":" << removed.reason();
    if (!folder.isEmpty())
        report.shownPath = joinPath({ path, folder });
    return true;
}

// Every file that the install would fail to read, each with the system's
// reason: the install stops at the first.
void addUnreadableFiles(PackageLintPrivate &report)
{
    for (const InstallableEntry &entry : qAsConst(report.contents.entries)) {
        if (entry.kind != InstallableEntry::Kind::File)
            continue;
        const QByteArray path = QFile::encodeName(joinPath({ report.packagePath, entry.path }));
        // O_NONBLOCK: a file that a FIFO replaced meanwhile does not block the check.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        report.addError(entry.path,
            i18nd("libtrove5", "an install cannot read it: %1", QString::fromLocal8Bit(std::strerror(errno))));
    }
}
} // namespace

PackageLintPrivate::PackageLintPrivate() = default;
PackageLintPrivate::~PackageLintPrivate() = default;

QString PackageLintPrivate::shown(const QString &relative) const
{
    return relative.isEmpty() ? shownPath : joinPath({ shownPath, relative });
}

void PackageLintPrivate::addError(const QString &relative, const QString &message)
{
    errors.append({ shown(relative), message });
}

void PackageLintPrivate::addWarning(const QString &relative, const QString &message)
{
    warnings.append({ shown(relative), message });
}

PackageLint::PackageLint()
    : d(std::make_unique<PackageLintPrivate>())
{
}

PackageLint::PackageLint(PackageLint &&other) noexcept = default;
PackageLint &PackageLint::operator=(PackageLint &&other) noexcept = default;
PackageLint::~PackageLint() = default;

QList<PackageLintFinding> PackageLint::errors() const
{
    return d ? d->errors : QList<PackageLintFinding>();
}

QList<PackageLintFinding> PackageLint::warnings() const
{
    return d ? d->warnings : QList<PackageLintFinding>();
}

bool PackageLint::hasErrors() const
{
    return d && d->hasErrors();
}

QString PackageLint::path() const
{
    return d ? d->path : QString();
}

QString PackageLint::packageDirectory() const
{
    return d ? d->packagePath : QString();
}

VPluginMetaData PackageLint::metadata() const
{
    return d ? d->metadata : VPluginMetaData();
}

void PackageLint::addWarning(const QString &relative, const QString &message)
{
    if (d)
        d->addWarning(relative, message);
}

QStringList PackageLint::findingLines() const
{
    QStringList lines;
    if (!d)
        return lines;
    for (const PackageLintFinding &finding : qAsConst(d->errors))
        lines.append(QStringLiteral("error: %1: %2").arg(finding.file, finding.message));
    for (const PackageLintFinding &finding : qAsConst(d->warnings))
        lines.append(QStringLiteral("warning: %1: %2").arg(finding.file, finding.message));
    return lines;
}

QString PackageLint::summaryLine() const
{
    return i18nd("libtrove5", "%1: errors: %2, warnings: %3", path(), int(errors().size()), int(warnings().size()));
}

PackageLint PackageLint::check(
    const QString &path, const QString &stagingRoot, const std::function<bool()> &isInterrupted)
{
    PackageLint lint;
    PackageLintPrivate &report = *lint.d;
    report.path = path;
    report.shownPath = path;
    const QFileInfo source(path);
    if (!source.exists()) {
        addCheckError(report, missingPackage(path));
        return lint;
    }
    QVector<LeftOutEntry> leftOutByReader;
    if (source.isDir()) {
        report.packagePath = path;
    } else if (!extractArchive(report, path, stagingRoot, isInterrupted, &leftOutByReader)) {
        return lint;
    }

    // A package that fails the installer's checks is linted on: its record,
    // where one was read, says what else its author should mend.
    const Result<PackageMetadata> read = readPackageMetadata(report.packagePath);
    const Result<void> check = checkPackageDirectory(path, report.packagePath, read);
    if (!check)
        addCheckError(report, check.failure());
    report.metadata = read.valueOr({}).metadata;
    // The copy would fail part way: the linter says why, and has no entries
    // to judge.
    const Result<PackageContents> contents = installableEntries(report.packagePath);
    if (contents)
        report.contents = contents.value();
    else
        addCheckError(report, contents.failure());
    if (!leftOutByReader.isEmpty()) {
        report.contents.leftOut += leftOutByReader;
        std::sort(report.contents.leftOut.begin(), report.contents.leftOut.end(),
            [](const LeftOutEntry &a, const LeftOutEntry &b) { return a.path.toUtf8() < b.path.toUtf8(); });
    }
    addUnreadableFiles(report);

    checkContents(report);
    if (report.metadata.isValid()) {
        checkMetadataFields(report);
        checkPackageTypes(report);
        checkDependencies(report);
    }
    return lint;
}
} // namespace Trove

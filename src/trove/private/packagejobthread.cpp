#include "packagejobthread_p.h"

#include "dependencyhandler_p.h"
#include "packagearchive_p.h"
#include "packagechecks_p.h"
#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"
#include "packagetypes_p.h"
#include "trove_debug_p.h"
#include "versionparser_p.h"

#include <trove/packagejob.h>
#include <trove_config.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace Trove
{
namespace
{
QString cannotDeleteMessage(const QString &packagePath, const QString &reason = QString())
{
    return withReason(i18nd("libtrove5", "Could not delete package from: %1", packagePath), reason);
}

} // namespace

class PackageJobThreadPrivate
{
public:
    explicit PackageJobThreadPrivate(PackageJobThread *worker)
        : q(worker)
    {
    }

    bool fail(Package::JobError code, const QString &message)
    {
        errorCode = code;
        errorMessage = message;
        return false;
    }

    bool fail(const PackageCheck &check) { return fail(check.code, check.message); }

    bool failOpening(const QString &src) { return fail(unreadableArchive(src)); }

    bool failRemovingOldVersion(const QString &targetName, const QString &reason = QString())
    {
        return fail(Package::OldVersionRemovalError,
            i18nd("libtrove5", "Impossible to remove the old installation of %1 located at %2. error: %3",
                metaData.pluginId(), targetName, cannotDeleteMessage(targetName, reason)));
    }

    //! Reports the end of an operation: its location first, then its result.
    bool finish(bool ok, const QString &path)
    {
        Q_EMIT q->installPathChanged(path);
        Q_EMIT q->jobThreadFinished(ok, errorMessage);
        return ok;
    }

    void reportProgress(qint64 done, qint64 total);
    bool createExtractionStaging(const QString &root);
    bool extractArchive(const QString &src, const QString &dest, QString *packagePath);
    bool failExtracting(const QString &src, const ExtractedPackage &extracted);
    bool readMetaData(const QString &src, const QString &packagePath);
    bool checkTarget(const QString &targetName, PackageJobThread::OperationType operation, bool *replace);
    bool installDependencies();
    bool placePackage(const QString &packagePath, const QString &dest, const QString &targetName,
        PackageJobThread::OperationType operation, bool archived);

    PackageJobThread *const q;
    QString installPath;
    QString errorMessage;
    Package::JobError errorCode = static_cast<Package::JobError>(0);
    //! The package being installed.
    VPluginMetaData metaData;
    //! The installed version that the operation replaces or removes.
    VPluginMetaData oldMetaData;
    //! Where the package is extracted or copied before it is renamed into place.
    std::unique_ptr<StagingDirectory> staging;
    int lastPercent = -1;
};

void PackageJobThreadPrivate::reportProgress(qint64 done, qint64 total)
{
    const int percent = total > 0 ? static_cast<int>(qBound(qint64(0), done * 100 / total, qint64(100))) : 100;
    if (percent != lastPercent) {
        lastPercent = percent;
        Q_EMIT q->percentChanged(percent);
    }
}

bool PackageJobThreadPrivate::createExtractionStaging(const QString &root)
{
    // Inside the root, so that the package goes into place by one rename on the
    // same file system. An archive for a root we cannot write into is still
    // extracted and checked, in the temporary directory, so that its checks
    // report as they would anywhere; the root's failure shows at the last step.
    staging = std::make_unique<StagingDirectory>(root);
    if (!staging->isValid()) {
        staging = std::make_unique<StagingDirectory>(QDir::tempPath());
    }
    return staging->isValid();
}

bool PackageJobThreadPrivate::extractArchive(const QString &src, const QString &dest, QString *packagePath)
{
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(src);
    const std::unique_ptr<VArchive> archive = packageArchiveReader(src, mimeType);
    if (!archive) {
        return fail(unsupportedArchive(src, mimeType));
    }
    if (!archive->open(QIODevice::ReadOnly)) {
        qCWarning(TROVE_LOG) << "Could not open" << src << archive->errorString();
        return failOpening(src);
    }
    if (!createExtractionStaging(dest)) {
        return fail(Package::PackageMoveError,
            withReason(i18nd("libtrove5", "Could not move package to destination: %1", dest), staging->reason()));
    }

    const QString tree = staging->path() + QStringLiteral("/package");
    archive->setProgressHandler([this](qint64 done, qint64 total) { reportProgress(done, total); });
    const ExtractedPackage extracted = extractArchivedPackage(*archive, tree);
    if (!extracted.isValid()) {
        qCWarning(TROVE_LOG) << "Could not extract" << src << extracted.errorString;
        return failExtracting(src, extracted);
    }
    reportProgress(1, 1);
    *packagePath = extracted.path;
    installPath = tree + QLatin1Char('/');
    return true;
}

bool PackageJobThreadPrivate::failExtracting(const QString &src, const ExtractedPackage &extracted)
{
    const QString limit = QLocale().formattedDataSize(extracted.limit);
    switch (extracted.problem) {
    case ExtractedPackage::TooLarge:
        return fail(Package::PackageOpenError,
            i18nd("libtrove5",
                "Could not open package file: %1. It expands to more than %2, the most a package may take.", src,
                limit));
    case ExtractedPackage::NoRoom:
        return fail(Package::PackageOpenError,
            i18nd("libtrove5", "Could not open package file: %1. It expands to more than the %2 free in %3.", src,
                limit, QFileInfo(staging->path()).path()));
    default:
        return failOpening(src);
    }
}

bool PackageJobThreadPrivate::readMetaData(const QString &src, const QString &packagePath)
{
    const PackageCheck check = checkPackageDirectory(src, packagePath);
    metaData = check.metadata;
    return check.isOk() || fail(check);
}

// Whether the package may go to targetName, and whether it replaces an
// installed version there. Checked once before any work and again, under the
// root's lock, right before the package goes into place.
bool PackageJobThreadPrivate::checkTarget(
    const QString &targetName, PackageJobThread::OperationType operation, bool *replace)
{
    *replace = false;
    const bool exists = pathExists(targetName);
    if (!exists && operation != PackageJobThread::Replace) {
        return true;
    }
    if (operation == PackageJobThread::Install) {
        return fail(Package::PackageAlreadyInstalledError, i18nd("libtrove5", "%1 already exists", targetName));
    }
    // What replaces an installed version needs one to replace.
    if (!exists) {
        return fail(Package::OldVersionRemovalError,
            i18nd("libtrove5", "Impossible to remove the old installation of %1 located at %2. error: %3",
                metaData.pluginId(), targetName, i18nd("libtrove5", "%1 does not exist", targetName)));
    }

    oldMetaData = readPackageMetadata(targetName).metadata;
    if (operation == PackageJobThread::Update) {
        if (readTroveTypes(metaData) != readTroveTypes(oldMetaData)) {
            return fail(Package::UpdatePackageTypeMismatchError,
                i18nd("libtrove5", "The new package has a different type from the old version already installed."));
        }
        if (!isVersionNewer(oldMetaData.version(), metaData.version())) {
            return fail(Package::NewerVersionAlreadyInstalledError,
                i18nd("libtrove5", "Not installing version %1 of %2. Version %3 already installed.", metaData.version(),
                    metaData.pluginId(), oldMetaData.version()));
        }
    }
    // Only a real directory is ever removed: never the target of a link.
    if (!isRealDirectory(targetName)) {
        return failRemovingOldVersion(targetName);
    }
    *replace = true;
    return true;
}

bool PackageJobThreadPrivate::installDependencies()
{
    static const QStringList optionalDependencies { QStringLiteral("greetertheme.vnsrc") };
    const QStringList dependencies = metaData.value(QStringLiteral("X-Trove-Dependencies"), QStringList());
    for (const QString &dep : dependencies) {
        const QUrl depUrl(dep, QUrl::TolerantMode);
        const QString host = depUrl.host(QUrl::FullyDecoded);
        const QString vnsrcFile
            = QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("vnsrcfiles/") + host);
        if (vnsrcFile.isEmpty() && optionalDependencies.contains(host)) {
            qWarning() << "Skipping depdendency due to vnsrc files being missing" << depUrl;
            continue;
        }
        if (!q->installDependency(depUrl)) {
            return fail(Package::PackageCopyError, i18nd("libtrove5", "Could not install dependency: '%1'", dep));
        }
    }
    return true;
}

bool PackageJobThreadPrivate::placePackage(const QString &packagePath, const QString &dest, const QString &targetName,
    PackageJobThread::OperationType operation, bool archived)
{
    const auto failToPlace = [&](const QString &reason) {
        return archived
            ? fail(Package::PackageMoveError,
                withReason(i18nd("libtrove5", "Could not move package to destination: %1", targetName), reason))
            : fail(Package::PackageCopyError,
                withReason(i18nd("libtrove5", "Could not copy package to destination: %1", targetName), reason));
    };

    const PackageRootLock lock(dest);
    if (!lock.isLocked()) {
        return failToPlace(lock.reason());
    }
    cleanUpPackageRoot(dest);

    bool replace = false;
    if (!checkTarget(targetName, operation, &replace)) {
        installPath = targetName;
        return false;
    }
    QString oldVersion;
    if (replace) {
        const FileSystemResult aside = moveAsideOldVersion(dest, metaData.pluginId());
        if (!aside) {
            installPath = targetName;
            return failRemovingOldVersion(targetName, aside.reason());
        }
        oldVersion = aside.path();
    }
    const FileSystemResult placed = renameNoReplace(QDir::cleanPath(packagePath), targetName);
    if (!placed) {
        if (!oldVersion.isEmpty()) {
            putBackOldVersion(oldVersion, targetName);
        }
        return failToPlace(placed.reason());
    }
    if (!oldVersion.isEmpty()) {
        // Renamed once more before it is deleted, so that what a failed deletion
        // leaves is never taken for an interrupted update and put back.
        const FileSystemResult removed = moveAsideForRemoval(oldVersion);
        if (!removed || !removeFolder(removed.path())) {
            // The new version is in place; the next writer of the root retries.
            qCWarning(TROVE_LOG) << "Could not delete the replaced version of" << targetName;
        }
    }
    installPath = targetName;
    return true;
}

PackageJobThread::PackageJobThread(QObject *parent)
    : QThread(parent)
    , d(new PackageJobThreadPrivate(this))
{
}

PackageJobThread::~PackageJobThread()
{
    // The thread only runs an event loop; it must have ended before its object goes.
    quit();
    wait();
    delete d;
}

bool PackageJobThread::install(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Install);
    return d->finish(ok, d->installPath);
}

bool PackageJobThread::update(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Update);
    return d->finish(ok, d->installPath);
}

bool PackageJobThread::replace(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Replace);
    return d->finish(ok, d->installPath);
}

bool PackageJobThread::uninstall(const QString &packagePath)
{
    // A removed package has no location any more.
    const bool ok = uninstallPackage(packagePath);
    return d->finish(ok, QString());
}

Package::JobError PackageJobThread::errorCode() const
{
    return d->errorCode;
}

VPluginMetaData PackageJobThread::installedMetaData() const
{
    return d->metaData;
}

VPluginMetaData PackageJobThread::removedMetaData() const
{
    return d->oldMetaData;
}

// Everything is checked before the package root changes: the archive is
// extracted (or, after the checks, the directory copied) into a staging
// directory in the root, and only the last step, under the root's lock, renames
// it into place. Until then a failure leaves the root as it was.
bool PackageJobThread::installPackage(const QString &src, const QString &dest, OperationType operation)
{
    // An empty root would put the package at "/" followed by its identifier.
    const QString noRoot = i18nd("libtrove5", "Could not create package root directory: %1", dest);
    if (dest.isEmpty()) {
        return d->fail(Package::RootCreationError, noRoot);
    }
    const FileSystemResult root = makeDirectory(dest);
    if (!root) {
        return d->fail(Package::RootCreationError, withReason(noRoot, root.reason()));
    }
    const QFileInfo source(src);
    if (!source.exists()) {
        return d->fail(missingPackage(src));
    }

    // Whatever was extracted or copied and not put into place goes on every return.
    const auto removeStaging = qScopeGuard([this] { d->staging.reset(); });
    const bool archived = !source.isDir();
    QString path;
    if (!archived) {
        path = src.endsWith(QLatin1Char('/')) ? src : src + QLatin1Char('/');
    } else if (!d->extractArchive(src, dest, &path)) {
        return false;
    }

    if (!d->readMetaData(src, path)) {
        return false;
    }
    const QString pluginName = d->metaData.pluginId();
    const QString targetName = dest + (dest.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + pluginName;
    bool replace = false;
    if (!d->checkTarget(targetName, operation, &replace)) {
        d->installPath = targetName;
        return false;
    }
    if (!d->installDependencies()) {
        return false;
    }

    if (!archived) {
        const auto progress = [this](qint64 done, qint64 total) { d->reportProgress(done, total); };
        const QString noCopy = i18nd("libtrove5", "Could not copy package to destination: %1", targetName);
        d->staging = std::make_unique<StagingDirectory>(dest);
        if (!d->staging->isValid()) {
            return d->fail(Package::PackageCopyError, withReason(noCopy, d->staging->reason()));
        }
        const FileSystemResult copied = copyFolder(path, d->staging->path() + QStringLiteral("/package"), progress);
        if (!copied) {
            return d->fail(Package::PackageCopyError, withReason(noCopy, copied.reason()));
        }
        path = d->staging->path() + QStringLiteral("/package");
    }
    return d->placePackage(path, dest, targetName, operation, archived);
}

bool PackageJobThread::uninstallPackage(const QString &packagePath)
{
    if (!pathExists(packagePath)) {
        return d->fail(Package::PackageFileNotFoundError,
            packagePath.isEmpty() ? i18nd("libtrove5", "package path was deleted manually")
                                  : i18nd("libtrove5", "%1 does not exist", packagePath));
    }
    // Only a real directory named by a valid identifier is removed: never a
    // link, never a package root or any other directory passed by mistake.
    // "/" is no package root: an empty root joined with an identifier gives
    // "/usr" for a package named "usr". The name is taken as written, since
    // "pkg/.." names the root, not a package.
    const QString cleanPath = QDir::cleanPath(packagePath);
    const QString root = QFileInfo(cleanPath).path();
    const QString name = packagePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (!isRealDirectory(cleanPath) || !isValidPluginId(name) || QDir(root).isRoot()) {
        return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath));
    }
    const PackageRootLock lock(root);
    if (!lock.isLocked()) {
        return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath, lock.reason()));
    }
    cleanUpPackageRoot(root);
    d->oldMetaData = readPackageMetadata(cleanPath).metadata;

    // Moved out of sight first, so that the package disappears at once and whole.
    const FileSystemResult removed = moveAsideForRemoval(cleanPath);
    if (!removed) {
        return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath, removed.reason()));
    }
    if (!removeFolder(removed.path())) {
        // What could not be deleted goes back where the user will find it.
        renameNoReplace(removed.path(), cleanPath);
        return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath));
    }
    return true;
}

bool PackageJobThread::installDependency(const QUrl &destUrl)
{
    return runDependencyHandler(destUrl);
}

} // namespace Trove

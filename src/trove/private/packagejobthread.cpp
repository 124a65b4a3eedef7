#include "packagejobthread_p.h"

#include "dependencyhandler_p.h"
#include "filedigest_p.h"
#include "filepath_p.h"
#include "packageannouncer_p.h"
#include "packagearchive_p.h"
#include "packagechecks_p.h"
#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"
#include "packagerecordfile_p.h"
#include "packagetreescan_p.h"
#include "packagetypes_p.h"
#include "signedinstall_p.h"
#include "trove_debug_p.h"
#include "versionparser_p.h"

#include <trove/packagerecord.h>
#include <trove_config.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <unistd.h>

// The worker follows the protocol stated in packagefilesystem_p.h: the steps
// named below are its steps.

namespace Trove
{
namespace
{
QString cannotDeleteMessage(const QString &packagePath, const QString &reason = QString())
{
    return withReason(i18nd("libtrove5", "Could not delete package from: %1", packagePath), reason);
}

QString lockTimeoutMessage(const QString &root)
{
    return i18nd("libtrove5", "Gave up waiting for another process to finish its change of %1", joinPath({ root }));
}

// Deletes the previous version of id that an update or a removal dropped: the
// change is made by then, and what cannot be deleted is a leftover that the
// next change of root retries.
void removeDroppedPreviousVersion(ClaimedDirectory &dropped, const QString &id, const QString &root)
{
    const QString path = dropped.path();
    const FileSystemResult removed = dropped.remove();
    if (!removed) {
        qCWarning(TROVE_LOG).noquote() << QStringLiteral(
            "Could not delete the previous version of %1, left in %2: %3; the next change of %4 retries")
                                              .arg(id, path, removed.reason(), root);
    }
}

// Hands back to the system the memory that the steps before freed: the trees
// of an archive's metadata reads and extraction, and what the write pool's
// threads held, stay in the allocator's arenas of their threads otherwise
// (one arena a thread), where the next step, on another thread or needing
// larger blocks, cannot use them. A package of 100,000 files would add tens of
// megabytes to the install's peak that way.
// malloc_trim() is glibc's own; with another C library the allocator is left
// as it is.
void releaseFreedMemory()
{
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// How far into a tar's file data its metadata is looked for before the tar
// is extracted: a few megabytes decompress in a few milliseconds.
constexpr qint64 TarMetadataSearchBytes = 8 * 1024 * 1024;

// The bus's announcement of a change is bounded so that a bus that does not
// answer holds the result of the job for a second at most.
constexpr int AnnouncementTimeoutMs = 1000;
} // namespace

class PackageJobThreadPrivate
{
public:
    explicit PackageJobThreadPrivate(PackageJobThread *worker)
        : q(worker)
        , settings(PackageJobSettings::defaults())
    {
    }

    bool fail(Package::JobError code, const QString &message)
    {
        errorCode = code;
        errorMessage = message;
        return false;
    }

    bool fail(const Failure &failure) { return fail(Package::JobError(failure.code), failure.reason); }

    bool failRemovingOldVersion(const QString &targetName, const QString &reason = QString())
    {
        return fail(Package::OldVersionRemovalError,
            i18nd("libtrove5", "Impossible to remove the old installation of %1 located at %2. error: %3",
                metaData.pluginId(), targetName, cannotDeleteMessage(targetName, reason)));
    }

    //! Fails as a lock that could not be taken: with the wait given up as
    //! the reason alone, or else as otherwise says with the system's reason.
    bool failLocking(
        const PackageRootLock &lock, const QString &root, const std::function<bool(const QString &)> &otherwise)
    {
        if (lock.timedOut()) {
            return fail(Package::LockTimeoutError, lockTimeoutMessage(root));
        }
        return otherwise(lock.reason());
    }

    //! True, after failing with the cancellation, when the operation was
    //! asked to stop.
    bool stopIfCancelled()
    {
        if (!cancelRequested.load()) {
            return false;
        }
        cancelled = true;
        fail(Package::JobError(VJob::KilledJobError), i18nd("libtrove5", "cancelled"));
        return true;
    }

    //! Reports the end of an operation: its location first, then the bus's
    //! announcement of a change (when asked for), then its result.
    bool finish(bool ok, const QString &path, PackageJobThread::OperationType operation);
    void announceChange(PackageJobThread::OperationType operation) const;

    void reportProgress(qint64 done, qint64 total);
    bool cleanUpRoot(const QString &root, const std::function<bool(const QString &)> &failToPlace);
    bool readArchivedMetaData(const QString &src);
    bool extractArchive(const QString &src, const QString &dest, QString *packagePath);
    bool readMetaData(const QString &src, const QString &packagePath);
    bool checkTarget(const QString &targetName, PackageJobThread::OperationType operation, bool *replace);
    bool installDependencies();
    bool writeRecord(
        const QString &src, const QString &packagePath, const std::function<bool(const QString &)> &failToPlace);
    bool syncStaging(const std::function<bool(const QString &)> &failToPlace);
    static QString placedOld(const QString &packagePath, const ClaimedDirectory &oldVersion, const QString &targetName);
    ClaimedDirectory updatePreviousVersion(const QString &oldPath, const QString &root);
    bool placePackage(const QString &packagePath, const QString &dest, const QString &targetName,
        PackageJobThread::OperationType operation, const std::function<bool(const QString &)> &failToPlace);

    PackageJobThread *const q;
    PackageJobSettings settings;
    QString installPath;
    QString errorMessage;
    Package::JobError errorCode = Package::NoError;
    //! The package being installed.
    VPluginMetaData metaData;
    //! The installed version that the operation replaces or removes.
    VPluginMetaData oldMetaData;
    //! The signature checks of the install or update under way.
    std::optional<SignedInstall> signatures;
    //! Where the package is extracted or copied before it is renamed into
    //! place; after an exchange, what holds the old version.
    std::unique_ptr<StagingDirectory> staging;
    //! The digest of the archive being installed, taken while it is extracted.
    std::unique_ptr<BackgroundFileDigest> archiveDigest;
    //! The digests of the files staged, taken as the extraction or the copy
    //! wrote them, for the record.
    VFileDigests stagedDigests;
    int lastPercent = -1;

    //! The operation that run() performs.
    PackageJobThread::OperationType pendingOperation = PackageJobThread::Install;
    QString pendingSource;
    QString pendingDestination;
    //! Set from any thread by cancel().
    std::atomic<bool> cancelRequested { false };
    bool cancelled = false;
    bool announced = false;
    QString announcedType;
    std::atomic<int> publishedPercent { 0 };

    //! What the operation's end leaves for readers on other threads: the
    //! fields above belong to the thread that works.
    struct Outcome
    {
        Package::JobError errorCode = Package::JobError(0);
        QString errorMessage;
        QString installPath;
        bool cancelled = false;
        VPluginMetaData metaData;
        VPluginMetaData oldMetaData;
    };
    mutable std::mutex outcomeMutex;
    Outcome outcome;
};

bool PackageJobThreadPrivate::finish(bool ok, const QString &path, PackageJobThread::OperationType operation)
{
    {
        const std::lock_guard<std::mutex> lock(outcomeMutex);
        outcome = { errorCode, errorMessage, path, cancelled, metaData, oldMetaData };
    }
    Q_EMIT q->installPathChanged(path);
    if (ok && announced) {
        announceChange(operation);
    }
    Q_EMIT q->jobThreadFinished(ok, errorMessage);
    return ok;
}

void PackageJobThreadPrivate::announceChange(PackageJobThread::OperationType operation) const
{
    QVector<PackageAnnouncement> announcements;
    switch (operation) {
    case PackageJobThread::Install:
        announcements = announcementsOf(QStringLiteral("packageInstalled"), metaData, announcedType);
        break;
    case PackageJobThread::Update:
        announcements = announcementsOf(QStringLiteral("packageUpdated"), metaData, announcedType);
        break;
    case PackageJobThread::Replace:
    case PackageJobThread::Rollback:
        // As a removal followed by an install, which listeners already know.
        announcements = announcementsOf(QStringLiteral("packageUninstalled"), oldMetaData, announcedType)
            + announcementsOf(QStringLiteral("packageInstalled"), metaData, announcedType);
        break;
    case PackageJobThread::Uninstall:
        announcements = announcementsOf(QStringLiteral("packageUninstalled"), oldMetaData, announcedType);
        break;
    }
    announce(announcements, AnnouncementTimeoutMs);
}

void PackageJobThreadPrivate::reportProgress(qint64 done, qint64 total)
{
    const int percent = total > 0 ? static_cast<int>(qBound(qint64(0), done * 100 / total, qint64(100))) : 100;
    if (percent != lastPercent) {
        lastPercent = percent;
        publishedPercent = percent;
        Q_EMIT q->percentChanged(percent);
    }
}

// Step 1: what killed runs left in the root goes before anything is staged,
// so that a retry after a killed run on a full disk finds its space again.
bool PackageJobThreadPrivate::cleanUpRoot(const QString &root, const std::function<bool(const QString &)> &failToPlace)
{
    ClaimedDirectories leftovers;
    {
        const PackageRootLock lock(root, settings.lockTimeout);
        if (!lock.isLocked()) {
            return failLocking(lock, root, failToPlace);
        }
        leftovers = claimLeftovers(root);
    }
    removeLeftovers(leftovers);
    return true;
}

// The metadata of an archive before anything is written: what it names
// decides whether the archive is worth extracting. A zip's comes from its
// directory. A tar has none: its metadata may come anywhere, and reading up
// to the last entry would cost a second pass over all the data before the
// one that extracts it, so a tar is read this way only as far as its first
// megabytes (an archive packed with its metadata first). An archive whose
// metadata is not read this way is judged once it is extracted, by the same
// checks as a directory, which say why.
bool PackageJobThreadPrivate::readArchivedMetaData(const QString &src)
{
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(src);
    const std::unique_ptr<VArchive> archive = openPackageArchive(src, mimeType, settings.maximumExtractedSize);
    if (!archive || !archive->isOpen()) {
        return false;
    }
    archive->setInterruptionCheck([this] { return cancelRequested.load(); });
    const Result<PackageMetadata> read = readArchiveMetadata(archive.get(), TarMetadataSearchBytes);
    if (read && read->isSound() && isValidPluginId(read->metadata.pluginId())) {
        metaData = read->metadata;
    }
    return metaData.isValid();
}

bool PackageJobThreadPrivate::extractArchive(const QString &src, const QString &dest, QString *packagePath)
{
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(src);
    const std::unique_ptr<VArchive> archive = openPackageArchive(src, mimeType, settings.maximumExtractedSize);
    if (!archive) {
        return fail(unsupportedArchive(src, mimeType));
    }
    if (!archive->isOpen()) {
        return fail(Package::PackageOpenError, withReason(unreadableArchive(src).reason, archive->errorString()));
    }
    // Inside the root, so that the package goes into place by one rename on
    // the same file system, and a killed run's staging is the next writer's
    // to delete.
    staging = std::make_unique<StagingDirectory>(dest);
    if (!staging->isValid()) {
        const QString target = metaData.isValid() ? joinPath({ dest, metaData.pluginId() }) : dest;
        return fail(Package::PackageMoveError,
            withReason(i18nd("libtrove5", "Could not move package to destination: %1", target), staging->reason()));
    }

    const QString tree = joinPath({ staging->path(), QStringLiteral("package") });
    archive->setProgressHandler([this](qint64 done, qint64 total) { reportProgress(done, total); });
    archive->setInterruptionCheck([this] { return cancelRequested.load(); });
    archive->setTakesDigests(true);
    const Result<QString> extracted = extractArchivedPackage(*archive, tree, src, QFileInfo(staging->path()).path());
    if (!extracted) {
        if (stopIfCancelled()) {
            return false;
        }
        return fail(Package::JobError(extracted.error()), extracted.reason());
    }
    reportProgress(1, 1);
    stagedDigests = archive->fileDigests();
    *packagePath = extracted.value();
    installPath = withTrailingSlash(tree);
    return true;
}

bool PackageJobThreadPrivate::readMetaData(const QString &src, const QString &packagePath)
{
    const Result<PackageMetadata> read = readPackageMetadata(packagePath);
    metaData = read.valueOr({}).metadata;
    const Result<void> check = checkPackageDirectory(src, packagePath, read);
    return check || fail(check.failure());
}

// Whether the package may go to targetName, and whether it replaces an
// installed version there. Checked before any work and again, under the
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

    oldMetaData = readPackageMetadata(targetName).valueOr({}).metadata;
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
    // A version installed from a signed archive holds its successor to its
    // signer and its version.
    if (signatures) {
        const Result<void> pinned = signatures->checkUpgrade(targetName, oldMetaData, metaData);
        if (!pinned) {
            return fail(pinned.failure());
        }
    }
    // Only a real directory is ever replaced: never the target of a link.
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
        const Result<void> installed = q->installDependency(depUrl);
        if (!installed) {
            if (stopIfCancelled()) {
                return false;
            }
            qCWarning(TROVE_LOG).noquote() << installed.reason();
            return fail(Package::PackageCopyError, i18nd("libtrove5", "Could not install dependency: '%1'", dep));
        }
    }
    return true;
}

// The record goes into the staged package, so that the rename that publishes
// the package publishes its record with it, and the sync of step 3 puts both
// on disk.
bool PackageJobThreadPrivate::writeRecord(
    const QString &src, const QString &packagePath, const std::function<bool(const QString &)> &failToPlace)
{
    // The files were digested as they were written; any other is read, and
    // the digests of a large tree take a while: a kill stops them.
    PackageRecord record
        = scanPackageTree(packagePath, PackageRecord::Digests::Taken, &cancelRequested, std::move(stagedDigests));
    if (!record.isValid()) {
        return !stopIfCancelled() && failToPlace(record.errorString());
    }
    record.setPluginId(metaData.pluginId());
    record.setVersion(metaData.version());
    record.setPackageType(readTroveTypes(metaData).value(0));
    record.setInstallTime(QDateTime::currentDateTimeUtc());
    const QString source = QDir::cleanPath(QFileInfo(src).absoluteFilePath());
    if (archiveDigest) {
        const FileDigest digest = archiveDigest->result();
        if (digest.error != 0) {
            return failToPlace(withReason(i18nd("libtrove5", "The file %1 cannot be read", source),
                FileSystemResult::failure(digest.error).reason()));
        }
        record.setSource(PackageRecord::Source::Archive, source, digest.sha256);
    } else {
        record.setSource(PackageRecord::Source::Directory, source);
    }
    // The signer, for the next upgrade to be held to.
    if (signatures) {
        signatures->addSigner(record);
    }
    const FileSystemResult written = writePackageRecord(record, packagePath);
    return written || failToPlace(written.reason());
}

// Step 3: the staged files and directories are on disk before the rename
// that publishes them. A failure here (a write-back error, say) fails the
// change: what is not known to be on disk is never published.
bool PackageJobThreadPrivate::syncStaging(const std::function<bool(const QString &)> &failToPlace)
{
    if (!settings.syncToDisk) {
        return true;
    }
    if (stopIfCancelled()) {
        return false;
    }
    const FileSystemResult synced = syncFileSystem(staging->path());
    return synced || failToPlace(synced.reason());
}

// Where publishPackage() left the old version: in the staging, where the new
// one was, after an exchange; in the aside that oldVersion holds after two renames.
QString PackageJobThreadPrivate::placedOld(
    const QString &packagePath, const ClaimedDirectory &oldVersion, const QString &targetName)
{
    return oldVersion.isValid() ? oldVersion.path() + QLatin1Char('/') + QFileInfo(targetName).fileName()
                                : QDir::cleanPath(packagePath);
}

// In step 4 of an update: the old version at oldPath becomes the previous
// version, or, where none is to be kept, the one kept before goes (the
// returned directory holds it, to be removed in step 6). The update is made
// by then: a failure here costs the previous version only.
ClaimedDirectory PackageJobThreadPrivate::updatePreviousVersion(const QString &oldPath, const QString &root)
{
    ClaimedDirectory dropped;
    const QString id = metaData.pluginId();
    const FileSystemResult done = settings.keepPreviousVersion
        ? keepAsPreviousVersion(oldPath, root, id, settings.syncToDisk)
        : moveAsidePreviousVersion(root, id, &dropped);
    if (!done) {
        qCWarning(TROVE_LOG) << "Could not keep the replaced version of" << id << "for a rollback:" << done.reason();
    }
    return dropped;
}

// Steps 4 to 6.
bool PackageJobThreadPrivate::placePackage(const QString &packagePath, const QString &dest, const QString &targetName,
    PackageJobThread::OperationType operation, const std::function<bool(const QString &)> &failToPlace)
{
    ClaimedDirectory oldVersion;
    ClaimedDirectory previous;
    {
        const PackageRootLock lock(dest, settings.lockTimeout);
        if (!lock.isLocked()) {
            return failLocking(lock, dest, failToPlace);
        }
        bool replace = false;
        if (!checkTarget(targetName, operation, &replace)) {
            installPath = targetName;
            return false;
        }
        // The last moment to stop: from the rename on, the change is made.
        if (stopIfCancelled()) {
            return false;
        }
        const FileSystemResult placed = publishPackage(QDir::cleanPath(packagePath), targetName, replace, &oldVersion);
        if (!placed) {
            if (replace) {
                installPath = targetName;
                return failRemovingOldVersion(targetName, placed.reason());
            }
            return failToPlace(placed.reason());
        }
        if (replace) {
            previous = updatePreviousVersion(placedOld(packagePath, oldVersion, targetName), dest);
        }
        // The change is made; a failed sync of its rename is only logged,
        // since the new version is what every reader sees from now on.
        if (settings.syncToDisk) {
            const FileSystemResult synced = syncDirectory(dest);
            if (!synced) {
                qCWarning(TROVE_LOG) << "Could not write the directory" << dest << "to disk:" << synced.reason();
            }
        }
    }
    // The old version, in the staging after an exchange or in oldVersion
    // after two renames (or the version kept before it), goes without the lock.
    removeDroppedPreviousVersion(previous, metaData.pluginId(), dest);
    const QString oldPath = oldVersion.path();
    const FileSystemResult removed = oldVersion.remove();
    if (!removed) {
        qCWarning(TROVE_LOG) << "Could not delete the replaced version of" << targetName << "at" << oldPath << ":"
                             << removed.reason() << "; the next change of the package root retries";
    }
    staging.reset();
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
    // A thread must have ended before its object goes; a running operation
    // stops at its next step.
    cancel();
    wait();
    delete d;
}

void PackageJobThread::setAnnounced(const QString &fallbackType)
{
    d->announced = true;
    d->announcedType = fallbackType;
}

void PackageJobThread::startOperation(OperationType operation, const QString &src, const QString &dest)
{
    if (isRunning() || isFinished()) {
        qCWarning(TROVE_LOG) << "A package job's worker runs one operation";
        return;
    }
    d->pendingOperation = operation;
    d->pendingSource = src;
    d->pendingDestination = dest;
    start(QThread::InheritPriority);
}

void PackageJobThread::cancel()
{
    d->cancelRequested = true;
}

void PackageJobThread::run()
{
    switch (d->pendingOperation) {
    case Install:
        install(d->pendingSource, d->pendingDestination);
        break;
    case Update:
        update(d->pendingSource, d->pendingDestination);
        break;
    case Replace:
        replace(d->pendingSource, d->pendingDestination);
        break;
    case Uninstall:
        uninstall(d->pendingSource);
        break;
    case Rollback:
        rollback(d->pendingSource);
        break;
    }
}

void PackageJobThread::setSettings(const PackageJobSettings &settings)
{
    d->settings = settings;
}

PackageJobSettings PackageJobThread::settings() const
{
    return d->settings;
}

bool PackageJobThread::install(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Install);
    return d->finish(ok, d->installPath, Install);
}

bool PackageJobThread::update(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Update);
    return d->finish(ok, d->installPath, Update);
}

bool PackageJobThread::replace(const QString &src, const QString &dest)
{
    const bool ok = installPackage(src, dest, Replace);
    return d->finish(ok, d->installPath, Replace);
}

bool PackageJobThread::rollback(const QString &packagePath)
{
    const bool ok = rollbackPackage(packagePath);
    return d->finish(ok, ok ? d->installPath : QString(), Rollback);
}

bool PackageJobThread::uninstall(const QString &packagePath)
{
    // A removed package has no location any more.
    const bool ok = uninstallPackage(packagePath);
    return d->finish(ok, QString(), Uninstall);
}

Package::JobError PackageJobThread::errorCode() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.errorCode;
}

QString PackageJobThread::errorMessage() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.errorMessage;
}

QString PackageJobThread::installPath() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.installPath;
}

bool PackageJobThread::wasCancelled() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.cancelled;
}

int PackageJobThread::percent() const
{
    return d->publishedPercent;
}

VPluginMetaData PackageJobThread::installedMetaData() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.metaData;
}

VPluginMetaData PackageJobThread::removedMetaData() const
{
    const std::lock_guard<std::mutex> lock(d->outcomeMutex);
    return d->outcome.oldMetaData;
}

// Everything is checked before the package root changes: the archive is
// extracted (or, after the checks, the directory copied) into a staging
// directory in the root, and only the last step, under the root's lock, puts
// it into place. Until then a failure leaves the root as it was.
bool PackageJobThread::installPackage(const QString &givenSource, const QString &packageRoot, OperationType operation)
{
    // Every path of the operation, and of its messages, is made from these
    // two. A source's trailing '/' stays: it asks for a directory, and
    // "pkg.zip/" names none.
    const QString src
        = givenSource.endsWith(QLatin1Char('/')) ? withTrailingSlash(givenSource) : joinPath({ givenSource });
    const QString dest = joinPath({ packageRoot });
    // An empty root would put the package at "/" followed by its identifier.
    const QString noRoot = i18nd("libtrove5", "Could not create package root directory: %1", dest);
    if (dest.isEmpty()) {
        return d->fail(Package::RootCreationError, noRoot);
    }
    const FileSystemResult root = makeDirectory(dest, d->settings.syncToDisk);
    if (!root) {
        return d->fail(Package::RootCreationError, withReason(noRoot, root.reason()));
    }
    const QFileInfo source(src);
    if (!source.exists()) {
        return d->fail(missingPackage(src));
    }

    const bool archived = !source.isDir();
    // Before anything of the package is read: an archive's signature is
    // checked on its bytes alone, never on what a reader made of them.
    d->signatures.emplace(d->settings.signatures);
    const Result<void> signature = d->signatures->checkSource(src, archived);
    if (!signature) {
        return d->fail(signature.failure());
    }
    const auto targetOf = [&dest](const VPluginMetaData &metaData) { return joinPath({ dest, metaData.pluginId() }); };
    const auto failToPlace = [this, archived, &targetOf, &dest, &src](const QString &reason) {
        // A tar that fails before it is extracted is read for its metadata
        // now, so that the message names the package as for any other.
        const VPluginMetaData named
            = d->metaData.isValid() || !archived ? d->metaData : readArchiveMetadata(src).valueOr({}).metadata;
        const QString target = named.isValid() ? targetOf(named) : dest;
        return archived
            ? d->fail(Package::PackageMoveError,
                withReason(i18nd("libtrove5", "Could not move package to destination: %1", target), reason))
            : d->fail(Package::PackageCopyError,
                withReason(i18nd("libtrove5", "Could not copy package to destination: %1", target), reason));
    };
    // A check of the target that fails reports the existing installation.
    const auto checkTarget = [this, operation](const QString &targetName) {
        bool replace = false;
        if (!d->checkTarget(targetName, operation, &replace)) {
            d->installPath = targetName;
            return false;
        }
        return true;
    };

    // Whatever was extracted or copied and not put into place goes on every return.
    const auto removeStaging = qScopeGuard([this] {
        d->staging.reset();
        d->archiveDigest.reset();
    });
    QString path;
    if (!archived) {
        path = withTrailingSlash(src);
        if (!d->readMetaData(src, path)) {
            return false;
        }
    } else {
        d->readArchivedMetaData(src);
        releaseFreedMemory();
    }
    if (d->stopIfCancelled() || !d->cleanUpRoot(dest, failToPlace) || d->stopIfCancelled()) {
        return false;
    }
    // An archive whose metadata names a package that may not go there is
    // refused before it is extracted.
    if (d->metaData.isValid() && !checkTarget(targetOf(d->metaData))) {
        return false;
    }
    if (archived) {
        const QString announced = d->metaData.pluginId();
        d->archiveDigest = std::make_unique<BackgroundFileDigest>(src);
        if (!d->extractArchive(src, dest, &path) || !d->readMetaData(src, path)) {
            return false;
        }
        if (d->metaData.pluginId() != announced && !checkTarget(targetOf(d->metaData))) {
            return false;
        }
    }
    const Result<void> signedFor = d->signatures->checkPackage(d->metaData);
    if (!signedFor) {
        return d->fail(signedFor.failure());
    }
    const QString targetName = targetOf(d->metaData);
    if (!d->installDependencies() || d->stopIfCancelled()) {
        return false;
    }

    if (!archived) {
        const auto progress = [this](qint64 done, qint64 total) { d->reportProgress(done, total); };
        d->staging = std::make_unique<StagingDirectory>(dest);
        if (!d->staging->isValid()) {
            return failToPlace(d->staging->reason());
        }
        const QString staged = joinPath({ d->staging->path(), QStringLiteral("package") });
        const FileSystemResult copied = copyFolder(
            path, staged, progress, [this] { return d->cancelRequested.load(); }, &d->stagedDigests);
        if (!copied) {
            // Cancelled or failed, the copy fails the install.
            return !(copied.error() == ECANCELED && d->stopIfCancelled()) && failToPlace(copied.reason());
        }
        path = staged;
    }
    releaseFreedMemory();
    return d->writeRecord(src, path, failToPlace) && d->syncStaging(failToPlace)
        && d->placePackage(path, dest, targetName, operation, failToPlace);
}

bool PackageJobThread::uninstallPackage(const QString &installedPath)
{
    const QString packagePath = joinPath({ installedPath });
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

    ClaimedDirectories leftovers;
    ClaimedDirectory removed;
    if (d->stopIfCancelled()) {
        return false;
    }
    ClaimedDirectory removedPrevious;
    {
        const PackageRootLock lock(root, d->settings.lockTimeout);
        if (!lock.isLocked()) {
            return d->failLocking(lock, root, [this, &packagePath](const QString &reason) {
                return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath, reason));
            });
        }
        leftovers = claimLeftovers(root);
        if (!isRealDirectory(cleanPath)) {
            return d->fail(Package::PackageFileNotFoundError, i18nd("libtrove5", "%1 does not exist", packagePath));
        }
        d->oldMetaData = readPackageMetadata(cleanPath).valueOr({}).metadata;
        // The last moment to stop: from the rename on, the package is removed.
        if (d->stopIfCancelled()) {
            return false;
        }
        // Its previous version first: a kill in between leaves the package
        // without one, never one without its package.
        const FileSystemResult previousAside = moveAsidePreviousVersion(root, name, &removedPrevious);
        if (!previousAside) {
            return d->fail(
                Package::PackageUninstallError, cannotDeleteMessage(joinPath({ packagePath }), previousAside.reason()));
        }
        // Out of sight in one rename, before anything is deleted: the package
        // is gone whole or still there whole.
        const FileSystemResult movedAside = moveAsideForRemoval(cleanPath, &removed);
        if (!movedAside) {
            // The package stays: its previous version goes back beside it.
            if (removedPrevious.isValid()) {
                const FileSystemResult back = renameNoReplace(removedPrevious.path(), previousVersionOf(root, name));
                if (!back) {
                    qCWarning(TROVE_LOG) << "Could not keep the previous version of" << name
                                         << "after the removal failed:" << back.reason();
                }
            }
            return d->fail(Package::PackageUninstallError, cannotDeleteMessage(packagePath, movedAside.reason()));
        }
        if (d->settings.syncToDisk) {
            const FileSystemResult synced = syncDirectory(root);
            if (!synced) {
                qCWarning(TROVE_LOG) << "Could not write the directory" << root << "to disk:" << synced.reason();
            }
        }
    }
    removeLeftovers(leftovers);
    removeDroppedPreviousVersion(removedPrevious, name, root);
    const QString removedPath = removed.path();
    const FileSystemResult deleted = removed.remove();
    if (!deleted) {
        // The package is removed; what is left of its files is no package
        // any more, and the next change of the root retries.
        qCWarning(TROVE_LOG).noquote() << QStringLiteral(
            "Removed %1, but could not delete all of its files, left in %2: %3; the next change of %4 retries")
                                              .arg(name, removedPath, deleted.reason(), root);
    }
    return true;
}

// Steps 1, 4 and 5 of the protocol: nothing is staged, nothing deleted.
bool PackageJobThread::rollbackPackage(const QString &packagePath)
{
    if (packagePath.isEmpty()) {
        return d->fail(Package::PackageFileNotFoundError, i18nd("libtrove5", "package path was deleted manually"));
    }
    // As for a removal: a real directory named by a valid identifier.
    const QString cleanPath = QDir::cleanPath(packagePath);
    const QString root = QFileInfo(cleanPath).path();
    const QString name = packagePath.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (!isRealDirectory(cleanPath) || !isValidPluginId(name) || QDir(root).isRoot()) {
        return d->fail(
            Package::PackageFileNotFoundError, i18nd("libtrove5", "%1 does not exist", joinPath({ packagePath })));
    }
    const auto failToRollBack = [this, &cleanPath](const QString &reason) {
        return d->fail(Package::PackageMoveError,
            withReason(i18nd("libtrove5", "Could not roll back %1", joinPath({ cleanPath })), reason));
    };

    ClaimedDirectories leftovers;
    {
        const PackageRootLock lock(root, d->settings.lockTimeout);
        if (!lock.isLocked()) {
            return d->failLocking(lock, root, failToRollBack);
        }
        leftovers = claimLeftovers(root);
        const QString previous = previousVersionOf(root, name);
        const Result<PackageMetadata> kept = readPackageMetadata(previous);
        if (!isRealDirectory(previous) || !kept || !kept->isSound() || kept->metadata.pluginId() != name) {
            return d->fail(Package::NoPreviousVersionError,
                i18nd("libtrove5", "No previous version of %1 is kept in %2", name, joinPath({ root })));
        }
        d->oldMetaData = readPackageMetadata(cleanPath).valueOr({}).metadata;
        d->metaData = kept->metadata;
        // The last moment to stop: the exchange is the whole change.
        if (d->stopIfCancelled()) {
            return false;
        }
        const FileSystemResult exchanged = exchangeWithPreviousVersion(root, name, d->settings.syncToDisk);
        if (!exchanged) {
            return failToRollBack(exchanged.reason());
        }
    }
    removeLeftovers(leftovers);
    d->installPath = cleanPath;
    return true;
}

Result<void> PackageJobThread::installDependency(const QUrl &destUrl)
{
    return runDependencyHandler(destUrl, d->settings.handlerTimeout, [this] { return d->cancelRequested.load(); });
}

} // namespace Trove

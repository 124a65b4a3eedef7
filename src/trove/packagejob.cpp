/*
 * Runs one package operation on a worker thread and brings its progress, path and result back to
 * the job's own thread. An operation method records its kind and paths and queues start(), which
 * hands them to the worker; the worker's signals come back queued and end in slotFinished(), which
 * sets the error and emits the result. Two flags, requested and started, limit a job to one
 * operation and one start. The process-wide settings are kept apart from the jobs and are gathered
 * into a value by PackageJobSettings::defaults().
 */
#include "packagejob.h"

#include "package.h"
#include "private/packagefilesystem_p.h"
#include "private/packagejobsettings_p.h"
#include "private/packagejobthread_p.h"
#include "private/packageloader_p.h"
#include "private/trove_debug_p.h"
#include "publickey.h"

#include <trove_config.h>

#include <vi18n/vlocalizedstring.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace Trove
{
namespace
{
// Atomic, so that one thread may change a setting while another makes a job. Each value is atomic
// on its own; the four together are not.
std::atomic<int> s_handlerTimeout { 30000 };
std::atomic<qint64> s_maximumExtractedSize { qint64(TROVE_MAX_EXTRACTED_SIZE) };
std::atomic<bool> s_syncToDisk { true };
std::atomic<bool> s_keepPreviousVersion { true };

// The type of a package without one of its own, as the listing takes it.
QString genericType()
{
    return QStringLiteral("Trove/Generic");
}
} // namespace

// The state of one job. The handlers that use it run in the job's thread, so it needs no lock.
class PackageJobPrivate
{
public:
    using Operation = PackageJob::Operation;

    PackageJobThread *thread = nullptr;
    Operation operation = Operation::Install;
    //! The caller's package; null once that object is destroyed.
    Package *package = nullptr;
    //! What the job was asked to do, which start() hands to the worker.
    QString source;
    // Empty for an uninstall and a rollback, whose installation path travels in source.
    QString destination;
    bool requested = false;
    // Set by start(), and also by a kill that comes before it, which turns the queued start() into
    // a no-op.
    bool started = false;
};

PackageJob::PackageJob(Package *package, QObject *parent)
    : VJob(parent)
    , d(new PackageJobPrivate)
{
    // The settings of the process, as they are now, go with the worker.
    d->thread = new PackageJobThread(this);
    d->package = package;
    const QString type = package ? structureType(structureOf(*package)) : QString();
    d->thread->setAnnounced(type.isEmpty() ? genericType() : type);

    // Without this, an install path reported after the package's destruction would call setPath()
    // on a dead object.
    connect(PackageDeletionNotifier::self(), &PackageDeletionNotifier::packageDeleted, this, [this](Package *deleted) {
        if (deleted == d->package) {
            d->package = nullptr;
        }
    });
    // Queued, from the worker's thread. What the worker reports is read from
    // it, not from the signals' arguments, so that it reaches this thread
    // through the worker's own lock.
    connect(
        d->thread, &PackageJobThread::percentChanged, this,
        [this](int percent) { setPercent(static_cast<unsigned long>(percent)); }, Qt::QueuedConnection);
    connect(
        d->thread, &PackageJobThread::installPathChanged, this,
        [this] {
            const QString installPath = d->thread->installPath();
            // The package is bound before the signal goes out, so that a listener finds it at the
            // new path already.
            if (d->package) {
                d->package->setPath(installPath);
            }
            Q_EMIT installPathChanged(installPath);
        },
        Qt::QueuedConnection);
    connect(
        d->thread, &PackageJobThread::jobThreadFinished, this,
        [this] { slotFinished(d->thread->errorCode() == 0, d->thread->errorMessage()); }, Qt::QueuedConnection);
}

// A running operation is stopped first, as kill() stops it, and waited for.
PackageJob::~PackageJob()
{
    // Cancelling comes first, or the wait would last until the operation ended by itself.
    d->thread->cancel();
    d->thread->wait();
    delete d;
}

void PackageJob::install(const QString &src, const QString &dest)
{
    // The kind must be recorded before request(), which closes the job to further changes. In the
    // other order an update() would keep the initial value and run as an install.
    setupNotificationsOnJobFinished(Operation::Install);
    request(src, dest);
}

void PackageJob::update(const QString &src, const QString &dest)
{
    setupNotificationsOnJobFinished(Operation::Update);
    request(src, dest);
}

void PackageJob::replace(const QString &src, const QString &dest)
{
    setupNotificationsOnJobFinished(Operation::Replace);
    request(src, dest);
}

void PackageJob::uninstall(const QString &installationPath)
{
    setupNotificationsOnJobFinished(Operation::Uninstall);
    request(installationPath, QString());
}

void PackageJob::rollback(const QString &installationPath)
{
    setupNotificationsOnJobFinished(Operation::Rollback);
    request(installationPath, QString());
}

void PackageJob::start()
{
    // Both the queued call from request() and a direct call arrive here; whichever comes second
    // finds started set and returns.
    if (!d->requested || d->started) {
        return;
    }
    d->started = true;
    // Indexed by the value of Operation, so both must keep the same order: Uninstall is 3 and
    // picks operations[3], PackageJobThread::Uninstall.
    static const PackageJobThread::OperationType operations[] = { PackageJobThread::Install, PackageJobThread::Update,
        PackageJobThread::Replace, PackageJobThread::Uninstall, PackageJobThread::Rollback };
    d->thread->startOperation(operations[int(d->operation)], d->source, d->destination);
}

bool PackageJob::doKill()
{
    if (!d->started) {
        // Nothing was done: the result says so at once.
        d->started = true;
        // The worker was never cancelled here, so the last argument is what makes slotFinished()
        // report KilledJobError.
        QMetaObject::invokeMethod(
            this, [this] { slotFinished(false, i18nd("libtrove5", "cancelled"), true); }, Qt::QueuedConnection);
        return true;
    }
    // This only asks the worker to stop; the result follows through jobThreadFinished.
    d->thread->cancel();
    return true;
}

void PackageJob::request(const QString &src, const QString &dest)
{
    if (d->requested) {
        qCWarning(TROVE_LOG) << "A package job serves one operation";
        return;
    }
    d->requested = true;
    d->source = src;
    d->destination = dest;
    QMetaObject::invokeMethod(this, &PackageJob::start, Qt::QueuedConnection);
}

void PackageJob::setupNotificationsOnJobFinished(Operation operation)
{
    // A refused second call must not alter the first: install() followed at once by uninstall()
    // still installs.
    if (!d->requested) {
        d->operation = operation;
    }
}

void PackageJob::slotFinished(bool ok, const QString &err, bool cancelled)
{
    // Success is tested before cancellation, so a kill that came too late to stop the change does
    // not turn it into an error.
    if (ok) {
        // Dropped before the result goes out, so that a listener that lists packages in response
        // does not get the old listing.
        invalidatePackageListingCache();
        setError(NoError);
    } else {
        // Cancellation outranks the worker's code: a failure with 111
        // (PackageAlreadyInstalledError) is reported as 111, but as KilledJobError if the job was
        // cancelled.
        setError(cancelled || d->thread->wasCancelled() ? int(KilledJobError) : int(d->thread->errorCode()));
        setErrorText(err);
    }
    emitResult();
}

namespace
{
// Changes the signature options of the job's worker, which holds the job's
// settings.
template<typename Change>
void changeSignatureOptions(PackageJobThread *worker, Change change)
{
    // Copies the settings, changes the copy and writes it back whole, so that each setter leaves
    // the other options as they were.
    PackageJobSettings settings = worker->settings();
    change(settings.signatures);
    worker->setSettings(settings);
}
} // namespace

void PackageJob::setSignatureFile(const QString &signatureFile)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.signatureFile = signatureFile; });
}

QString PackageJob::signatureFile() const
{
    return d->thread->settings().signatures.signatureFile;
}

void PackageJob::setTrustedKeys(const QList<PublicKey> &keys)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.trustedKeys = keys; });
}

QList<PublicKey> PackageJob::trustedKeys() const
{
    return d->thread->settings().signatures.trustedKeys;
}

void PackageJob::setRequireSignature(bool require)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.requireSignature = require; });
}

bool PackageJob::requireSignature() const
{
    return d->thread->settings().signatures.requireSignature;
}

void PackageJob::setAllowUnsigned(bool allow)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.allowUnsigned = allow; });
}

bool PackageJob::allowUnsigned() const
{
    return d->thread->settings().signatures.allowUnsigned;
}

void PackageJob::setAcceptNewKey(bool accept)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.acceptNewKey = accept; });
}

bool PackageJob::acceptNewKey() const
{
    return d->thread->settings().signatures.acceptNewKey;
}

void PackageJob::setAllowDowngrade(bool allow)
{
    changeSignatureOptions(d->thread, [&](SignatureOptions &options) { options.allowDowngrade = allow; });
}

bool PackageJob::allowDowngrade() const
{
    return d->thread->settings().signatures.allowDowngrade;
}

int PackageJob::dependencyHandlerTimeout()
{
    return s_handlerTimeout;
}

void PackageJob::setDependencyHandlerTimeout(int milliseconds)
{
    s_handlerTimeout = milliseconds;
}

qint64 PackageJob::maximumExtractedSize()
{
    return s_maximumExtractedSize;
}

void PackageJob::setMaximumExtractedSize(qint64 bytes)
{
    s_maximumExtractedSize = bytes;
}

bool PackageJob::syncToDisk()
{
    return s_syncToDisk;
}

void PackageJob::setSyncToDisk(bool sync)
{
    s_syncToDisk = sync;
}

bool PackageJob::keepPreviousVersion()
{
    return s_keepPreviousVersion;
}

void PackageJob::setKeepPreviousVersion(bool keep)
{
    s_keepPreviousVersion = keep;
}

QString PackageJob::previousVersionPath(const QString &installationPath)
{
    // Cleaning drops a trailing slash, which would make fileName() empty: "/root/org.example/"
    // becomes "/root/org.example", split into "/root" and "org.example".
    const QString cleanPath = QDir::cleanPath(installationPath);
    const QFileInfo installed(cleanPath);
    const QString previous = previousVersionOf(installed.path(), installed.fileName());
    // A path with no last element, such as "/" or the empty path, names no package and gives an
    // empty result.
    return !installed.fileName().isEmpty() && isRealDirectory(previous) ? previous : QString();
}

PackageJobSettings PackageJobSettings::defaults()
{
    // The signature options keep their initial values, as they are set per job and have no
    // process-wide default.
    PackageJobSettings settings;
    settings.handlerTimeout = PackageJob::dependencyHandlerTimeout();
    settings.maximumExtractedSize = PackageJob::maximumExtractedSize();
    settings.syncToDisk = PackageJob::syncToDisk();
    settings.keepPreviousVersion = PackageJob::keepPreviousVersion();
    return settings;
}

} // namespace Trove

#include "packagejob.h"

#include "package.h"
#include "private/packagejobsettings_p.h"
#include "private/packagejobthread_p.h"
#include "private/packageloader_p.h"
#include "private/packagetypes_p.h"
#include "private/trove_debug_p.h"
#include "publickey.h"

#include <trove_config.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDebug>
#include <QRegularExpression>

#include <atomic>

namespace Trove
{
namespace
{
std::atomic<int> s_handlerTimeout { 30000 };
std::atomic<qint64> s_maximumExtractedSize { qint64(TROVE_MAX_EXTRACTED_SIZE) };
std::atomic<bool> s_syncToDisk { true };

bool isValidObjectPath(const QString &path)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(/[A-Za-z0-9_]+)+")));
    return pattern.match(path).hasMatch();
}

// One signal per package type, on "/Trove/" followed by the type; a type that
// the metadata names twice is announced once.
void announce(const QString &messageName, const VPluginMetaData &metaData)
{
    const QString pluginId = metaData.pluginId();
    QStringList packageTypes = readTroveTypes(metaData);
    packageTypes.removeDuplicates();
    for (const QString &packageType : packageTypes) {
        const QString objectPath = QStringLiteral("/Trove/") + packageType;
        if (!isValidObjectPath(objectPath)) {
            qCWarning(TROVE_LOG) << "Not sending" << messageName << "for" << pluginId << "as the package type"
                                 << packageType << "gives no valid object path";
            continue;
        }
        QDBusMessage message
            = QDBusMessage::createSignal(objectPath, QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove"), messageName);
        message.setArguments({ pluginId });
        QDBusConnection::sessionBus().send(message);
    }
}

// send() only queues a message: a process that exits right after the job's
// result would lose the signals still in the queue. The bus answers a call
// only after it has read everything sent before it on the same connection, so
// once the answer is in, the signals are with the bus. Bounded, so that a bus
// that does not answer costs a second at most.
void waitUntilSent()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    bus.call(call, QDBus::Block, 1000);
}
} // namespace

class PackageJobPrivate
{
public:
    using Operation = PackageJob::Operation;

    //! Announces on the session bus what the worker changed, as it read it.
    void announceChanges() const;

    PackageJobThread *thread = nullptr;
    Operation operation = Operation::Install;
    //! The caller's package; null once that object is destroyed.
    Package *package = nullptr;
};

void PackageJobPrivate::announceChanges() const
{
    switch (operation) {
    case Operation::Install:
        announce(QStringLiteral("packageInstalled"), thread->installedMetaData());
        break;
    case Operation::Update:
        announce(QStringLiteral("packageUpdated"), thread->installedMetaData());
        break;
    case Operation::Replace:
        // As a removal followed by an install, which listeners already know.
        announce(QStringLiteral("packageUninstalled"), thread->removedMetaData());
        announce(QStringLiteral("packageInstalled"), thread->installedMetaData());
        break;
    case Operation::Uninstall:
        announce(QStringLiteral("packageUninstalled"), thread->removedMetaData());
        break;
    }
    waitUntilSent();
}

PackageJob::PackageJob(Package *package, QObject *parent)
    : VJob(parent)
    , d(new PackageJobPrivate)
{
    d->thread = new PackageJobThread(this);
    d->package = package;

    connect(PackageDeletionNotifier::self(), &PackageDeletionNotifier::packageDeleted, this, [this](Package *deleted) {
        if (deleted == d->package) {
            d->package = nullptr;
        }
    });
    connect(
        d->thread, &PackageJobThread::installPathChanged, this,
        [this](const QString &installPath) {
            if (d->package) {
                d->package->setPath(installPath);
            }
            Q_EMIT installPathChanged(installPath);
        },
        Qt::QueuedConnection);
    // Direct: the listing must show the change as soon as the call that made
    // it returns, not only once the result is delivered.
    connect(
        d->thread, &PackageJobThread::jobThreadFinished, this,
        [](bool ok) {
            if (ok) {
                invalidatePackageListingCache();
            }
        },
        Qt::DirectConnection);
    // Direct: the work runs inside the call that asks for it, so a listener of
    // the job's percentChanged sees the progress while the work runs, not all
    // at once when the event loop runs again.
    connect(
        d->thread, &PackageJobThread::percentChanged, this,
        [this](int percent) { setPercent(static_cast<unsigned long>(percent)); }, Qt::DirectConnection);
}

PackageJob::~PackageJob()
{
    delete d;
}

void PackageJob::install(const QString &src, const QString &dest)
{
    setupNotificationsOnJobFinished(Operation::Install);
    d->thread->install(src, dest);
}

void PackageJob::update(const QString &src, const QString &dest)
{
    setupNotificationsOnJobFinished(Operation::Update);
    d->thread->update(src, dest);
}

void PackageJob::replace(const QString &src, const QString &dest)
{
    setupNotificationsOnJobFinished(Operation::Replace);
    d->thread->replace(src, dest);
}

void PackageJob::uninstall(const QString &installationPath)
{
    setupNotificationsOnJobFinished(Operation::Uninstall);
    d->thread->uninstall(installationPath);
}

void PackageJob::start()
{
    // The thread only runs an event loop, which slotFinished() ends; once the
    // result is out there is nothing left to end it.
    if (!isFinished()) {
        d->thread->start(QThread::InheritPriority);
    }
}

void PackageJob::setupNotificationsOnJobFinished(Operation operation)
{
    d->operation = operation;
    connect(
        d->thread, &PackageJobThread::jobThreadFinished, this,
        [this](bool ok, const QString &error) {
            // The signals are with the bus before the result is delivered.
            if (ok) {
                d->announceChanges();
            }
            slotFinished(ok, error);
        },
        Qt::QueuedConnection);
}

void PackageJob::slotFinished(bool ok, const QString &err)
{
    if (ok) {
        setError(NoError);
    } else {
        setError(d->thread->errorCode());
        setErrorText(err);
    }
    d->thread->exit(0);
    emitResult();
}

namespace
{
// Changes the signature options of the job's worker, which holds the job's
// settings.
template<typename Change>
void changeSignatureOptions(PackageJobThread *worker, Change change)
{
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

PackageJobSettings PackageJobSettings::defaults()
{
    PackageJobSettings settings;
    settings.handlerTimeout = PackageJob::dependencyHandlerTimeout();
    settings.maximumExtractedSize = PackageJob::maximumExtractedSize();
    settings.syncToDisk = PackageJob::syncToDisk();
    return settings;
}

} // namespace Trove

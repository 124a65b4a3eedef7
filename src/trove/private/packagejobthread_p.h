// Internal to libtrove: not API, never installed.
#pragma once

#include "packagejobsettings_p.h"
#include "result_p.h"

#include <trove/package.h>

#include <QStringList>
#include <QThread>
#include <QUrl>

class VPluginMetaData;

namespace Trove
{
class PackageJobThreadPrivate;

/**
 * The worker of a package job: it installs, updates, replaces or removes one
 * package, following the protocol of packagefilesystem_p.h.
 *
 * A job runs the operation on the worker's own thread (startOperation()),
 * whose signals reach the job queued: percentChanged while it works, then
 * installPathChanged, then jobThreadFinished, from that thread. install(),
 * update(), replace() and uninstall() run the same operation in the calling
 * thread instead, for callers that want it done when the call returns.
 *
 * cancel() may be called from any thread: the operation stops at its next
 * step, entry or block of data, removes what it staged and fails with
 * wasCancelled(), unless it has put its change in place already, in which case
 * it finishes as it would have. errorCode(), installedMetaData(),
 * removedMetaData() and wasCancelled() may be read from any thread once
 * jobThreadFinished was emitted.
 */
class PackageJobThread : public QThread
{
    Q_OBJECT
public:
    //! Replace puts the package in the place of the installed one of the same
    //! identifier, whatever their versions and types.
    enum OperationType : quint32 { Install = 0, Update = 1, Replace = 2, Uninstall = 3, Rollback = 4 };

    explicit PackageJobThread(QObject *parent = nullptr);
    //! Cancels a running operation and waits until it has stopped.
    ~PackageJobThread() override;

    //! The settings of the worker's operations; PackageJobSettings::defaults()
    //! of the moment the worker was made until they are set.
    void setSettings(const PackageJobSettings &settings);
    PackageJobSettings settings() const;

    /**
     * Makes the worker announce a successful operation on the session bus
     * before it reports its end, bounded as announce() is; a package whose
     * metadata declares no type is announced as fallbackType.
     */
    void setAnnounced(const QString &fallbackType);

    bool install(const QString &src, const QString &dest);
    bool update(const QString &src, const QString &dest);
    bool replace(const QString &src, const QString &dest);
    bool uninstall(const QString &packagePath);
    //! Exchanges the installed package directory packagePath and the previous
    //! version that its last update kept.
    bool rollback(const QString &packagePath);

    /**
     * Starts operation on the worker's own thread and returns at once; src is
     * the package to install (for Uninstall and Rollback, the installed package
     * directory) and dest the package root. One operation per worker.
     */
    void startOperation(OperationType operation, const QString &src, const QString &dest = QString());
    //! Asks the operation to stop; safe from any thread.
    void cancel();

    Package::JobError errorCode() const;
    //! The text of the failure; empty after a success.
    QString errorMessage() const;
    //! Where the package is after the operation, as installPathChanged said.
    QString installPath() const;
    //! True when the operation stopped because it was cancelled.
    bool wasCancelled() const;
    //! The last percent that percentChanged reported.
    int percent() const;
    //! The metadata of the package that the last install or update read, or
    //! that the last rollback brought back.
    VPluginMetaData installedMetaData() const;
    //! The metadata of the installed version that the last operation replaced
    //! or removed, read before it went.
    VPluginMetaData removedMetaData() const;

Q_SIGNALS:
    void jobThreadFinished(bool success, const QString &errorMessage = QString());
    void installPathChanged(const QString &installPath);
    //! Progress of extracting an archive or copying a directory, 0 to 100.
    void percentChanged(int percent);
    //! Declared for listeners; no operation emits it.
    void error(const QString &errorMessage);

protected:
    void run() override;

private:
    bool installPackage(const QString &src, const QString &dest, OperationType operation);
    bool uninstallPackage(const QString &packagePath);
    bool rollbackPackage(const QString &packagePath);
    Result<void> installDependency(const QUrl &destUrl);

    friend class PackageJobThreadPrivate;
    PackageJobThreadPrivate *const d;
};

} // namespace Trove

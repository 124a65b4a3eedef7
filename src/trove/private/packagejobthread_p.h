// Internal to libtrove: not API, never installed.
#pragma once

#include "packagejobsettings_p.h"
#include "trove_autotest_export_p.h"
#include <trove/package.h>

#include <trove/trove_export.h>

#include <QStringList>
#include <QThread>
#include <QUrl>

class VPluginMetaData;

namespace Trove
{
class PackageJobThreadPrivate;

class TROVE_AUTOTEST_EXPORT PackageJobThread : public QThread
{
    Q_OBJECT
public:
    //! Replace puts the package in the place of the installed one of the same
    //! identifier, whatever their versions and types.
    enum OperationType : quint32 { Install = 0, Update = 1, Replace = 2 };

    explicit PackageJobThread(QObject *parent = nullptr);
    ~PackageJobThread() override;

    bool install(const QString &src, const QString &dest);
    bool update(const QString &src, const QString &dest);
    bool replace(const QString &src, const QString &dest);
    bool uninstall(const QString &packagePath);

    //! The settings of the worker's operations; PackageJobSettings::defaults()
    //! of the moment the worker was made until they are set.
    void setSettings(const PackageJobSettings &settings);
    PackageJobSettings settings() const;

    Package::JobError errorCode() const;
    //! The metadata of the package that the last install or update read.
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

private:
    bool installPackage(const QString &src, const QString &dest, OperationType operation);
    bool uninstallPackage(const QString &packagePath);
    bool installDependency(const QUrl &destUrl);

    friend class PackageJobThreadPrivate;
    PackageJobThreadPrivate *const d;
};

} // namespace Trove

#pragma once

#include <trove/trove_export.h>

#include <vcoreaddons/vjob.h>

namespace Trove
{
class Package;
class PackageJobPrivate;

class TROVE_EXPORT PackageJob : public VJob
{
    Q_OBJECT
public:
    PackageJob(Package *package, QObject *parent = nullptr);
    ~PackageJob() override;

    void install(const QString &src, const QString &dest);
    void update(const QString &src, const QString &dest);
    void replace(const QString &src, const QString &dest);
    void uninstall(const QString &installationPath);

    void start() override;

    static int dependencyHandlerTimeout();
    static void setDependencyHandlerTimeout(int milliseconds);
    static qint64 maximumExtractedSize();
    static void setMaximumExtractedSize(qint64 bytes);
    static bool syncToDisk();
    static void setSyncToDisk(bool sync);

Q_SIGNALS:
    void installPathChanged(const QString &path);

private:
    enum class Operation { Install, Update, Replace, Uninstall };

    void slotFinished(bool ok, const QString &err);
    void setupNotificationsOnJobFinished(Operation operation);

    friend class PackageJobPrivate;

    PackageJobPrivate *const d;
};

} // namespace Trove

#pragma once

#include <trove/trove_export.h>

#include <vcoreaddons/vjob.h>

#include <QList>

namespace Trove
{
class Package;
class PackageJobPrivate;
class PublicKey;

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

    // What an install, update or replace asks of signatures; set before the
    // operation is asked for.
    void setSignatureFile(const QString &signatureFile);
    QString signatureFile() const;
    void setTrustedKeys(const QList<PublicKey> &keys);
    QList<PublicKey> trustedKeys() const;
    void setRequireSignature(bool require);
    bool requireSignature() const;
    void setAllowUnsigned(bool allow);
    bool allowUnsigned() const;
    void setAcceptNewKey(bool accept);
    bool acceptNewKey() const;
    void setAllowDowngrade(bool allow);
    bool allowDowngrade() const;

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

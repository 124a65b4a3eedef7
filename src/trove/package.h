#pragma once

#include <trove/trove_export.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

class VJob;
class VPluginMetaData;

namespace Trove
{
class PackageStructure;
class PackagePrivate;

class TROVE_EXPORT Package
{
public:
    enum JobError : quint32 {
        RootCreationError = 101,
        PackageFileNotFoundError,
        UnsupportedArchiveFormatError,
        PackageOpenError,
        MetadataFileMissingError,
        PluginNameMissingError,
        PluginNameInvalidError,
        UpdatePackageTypeMismatchError,
        OldVersionRemovalError,
        NewerVersionAlreadyInstalledError,
        PackageAlreadyInstalledError,
        PackageMoveError,
        PackageCopyError,
        PackageUninstallError,
    };

    explicit Package(PackageStructure *structure = nullptr);
    Package(const Package &other);
    virtual ~Package();
    Package &operator=(const Package &other);
    void swap(Package &other) noexcept { d.swap(other.d); }

    bool hasValidStructure() const;
    bool isValid() const;

    QString path() const;
    void setPath(const QString &path);

    VPluginMetaData metadata() const;

    QString filePath(const QByteArray &key, const QString &filename = QString()) const;
    QStringList entryList(const QByteArray &key) const;

    void addDirectoryDefinition(const QByteArray &key, const QString &path, const QString &name);
    void addFileDefinition(const QByteArray &key, const QString &path, const QString &name);
    void removeDefinition(const QByteArray &key);
    QString name(const QByteArray &key) const;

    void setRequired(const QByteArray &key, bool required);
    bool isRequired(const QByteArray &key) const;

    void setMimeTypes(const QByteArray &key, const QStringList &mimeTypes);
    QStringList mimeTypes(const QByteArray &key) const;
    void setDefaultMimeTypes(const QStringList &mimeTypes);

    void setContentsPrefixPaths(const QStringList &prefixPaths);
    QStringList contentsPrefixPaths() const;

    void setDefaultPackageRoot(const QString &packageRoot);
    QString defaultPackageRoot() const;

    void setAllowExternalPaths(bool allow);
    bool allowExternalPaths() const;

    QList<QByteArray> files() const;
    QList<QByteArray> directories() const;
    QList<QByteArray> requiredFiles() const;
    QList<QByteArray> requiredDirectories() const;

    void setFallbackPackage(const Package &package);
    Package fallbackPackage() const;

    QByteArray cryptographicHash(QCryptographicHash::Algorithm algorithm) const;

    VJob *install(const QString &sourcePackage, const QString &packageRoot = QString());
    VJob *update(const QString &sourcePackage, const QString &packageRoot = QString());
    VJob *uninstall(const QString &packageName, const QString &packageRoot);

private:
    QSharedDataPointer<PackagePrivate> d;
};

class TROVE_EXPORT PackageDeletionNotifier : public QObject
{
    Q_OBJECT
public:
    static PackageDeletionNotifier *self();

Q_SIGNALS:
    void packageDeleted(Trove::Package *package);

private:
    PackageDeletionNotifier();
};

} // namespace Trove

Q_DECLARE_SHARED(Trove::Package)
Q_DECLARE_METATYPE(Trove::Package *)

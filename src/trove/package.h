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
        // The failures of signatures, numbered: callers test for the numbers.
        //! No signature, where the policy or the caller requires one.
        SignatureMissingError = 115,
        //! The signature does not hold for the archive or for its trusted comment.
        SignatureMismatchError = 116,
        //! The signature is by a key that is not trusted.
        UntrustedKeyError = 117,
        //! The trusted comment names another package or version.
        SignatureCommentMismatchError = 118,
        //! An upgrade of a package installed from a signed archive is signed by
        //! another key, or not signed.
        SignerChangedError = 119,
        //! An upgrade to a lower version than the installed signed one.
        SignedDowngradeError = 120,
        //! A key or signature file cannot be read.
        UnreadableSignatureError = 121,
        //! Another process held the package root's lock for longer than a
        //! change waits for it.
        LockTimeoutError,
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

    /**
     * Returns the lower-case hex digest of the package's files under
     * algorithm, whatever the package's definitions; empty when the package
     * is not valid or a file cannot be read.
     *
     * The digest is taken over this byte stream, so that it does not depend on
     * the order in which the file system lists entries and is the same for a
     * package directory and for an archive of it:
     * - every regular file and every symbolic link below the package's
     *   directory (path(), or for a package served from "contents.rcc" the
     *   directory that holds that file), at any depth, except hidden ones (a
     *   name beginning with '.') and everything inside hidden directories,
     *   which are never installed; directories themselves, empty ones
     *   included, contribute nothing, and symbolic links are not followed;
     * - in ascending byte order of their paths relative to that directory
     *   (UTF-8, '/' between elements, no leading "./"), as LC_ALL=C sort
     *   orders them;
     * - a file contributes its relative path, a NUL byte, its size in bytes in
     *   decimal, a NUL byte, then its bytes;
     * - a symbolic link contributes its relative path, a NUL byte, the text
     *   "link", a NUL byte, its target as written in the link, a NUL byte.
     *
     * For a directory DIR and SHA-1 this shell pipeline gives the same digest:
     *
     *   cd DIR && find . -mindepth 1 -name '.*' -prune -o \( -type f -o -type l \) -print | cut -c3- |
     *     LC_ALL=C sort | while IFS= read -r f; do
     *       if [ -L "$f" ]; then printf '%s\0link\0%s\0' "$f" "$(readlink "$f")";
     *       else printf '%s\0%s\0' "$f" "$(stat -c %s "$f")"; cat "$f"; fi
     *     done | sha1sum
     */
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

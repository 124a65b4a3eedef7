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

/**
 * The classes of libtrove: package types (PackageStructure), packages
 * (Package), their loading and listing (PackageLoader), their installation
 * (PackageJob) and signatures (PackageSignature, PublicKey).
 */
namespace Trove
{
class PackageStructure;
class PackagePrivate;
struct PackageDefinition;

/**
 * A package: a structure bound to a directory.
 *
 * Package is an implicitly shared value; copies share their data until one of
 * them is changed, and never see each other's changes. The structure is not
 * owned: the loader that made it keeps it (see PackageLoader).
 *
 * setPath() accepts a package directory; a plug-in identifier, sought below
 * defaultPackageRoot() in the generic data locations (a relative root) or in
 * the root itself (an absolute one); or a zip or tar archive, which is
 * extracted into a temporary directory that lives as long as some copy of the
 * package uses it. An archive whose root is a single folder holds the package
 * in that folder. A directory that holds "metadata.json" and "contents.rcc" is
 * served from that Qt resource file, mapped at ":/" plus the directory's path
 * below the data location that holds it, until the last package that uses it
 * goes.
 *
 * The structure defines the package's entries by key: files and directories
 * with their paths inside the package, found below each contents prefix
 * ("contents/" by default). With allowExternalPaths() off (the default),
 * filePath() and entryList() never hand out a path that leads outside the
 * package directory, whatever symbolic links or ".." elements lie on the way.
 *
 * install(), update() and uninstall() start a PackageJob and return it.
 *
 * A Package may be used from any thread, one thread per copy at a time, as
 * any implicitly shared Qt value.
 */
class TROVE_EXPORT Package
{
public:
    /**
     * The error codes of a failed install, update, replace or removal
     * (VJob::error() of the job), and of a signature that is not verified
     * (PackageSignature::error()). Each job's VJob::errorText() says more.
     * Callers and scripts test for the numbers: they never change.
     */
    enum JobError : quint32 {
        /** Nothing failed. */
        NoError = 0,
        /** The package root is empty, or cannot be created as a directory. */
        RootCreationError = 101,
        /** The source package, or the installed package to remove, does not exist. */
        PackageFileNotFoundError,
        /** The source is a file of a type that is no supported archive (zip, or tar plain or compressed). */
        UnsupportedArchiveFormatError,
        /**
         * The archive cannot be read or extracted: it is damaged, holds an
         * entry that is refused, or expands to more than
         * PackageJob::maximumExtractedSize() or the root's free space.
         */
        PackageOpenError,
        /**
         * The package has no metadata file that can be read: none, one that
         * leads outside the package, one that is no valid metadata, two that
         * name different plug-ins or differ only in letter case, or one
         * larger than 1 MiB; or its resource file is damaged.
         */
        MetadataFileMissingError,
        /** The metadata names no plug-in identifier. */
        PluginNameMissingError,
        /**
         * The plug-in identifier is no valid name for the package's directory:
         * a character other than an ASCII letter, a digit, '.', '_' or '-', a
         * leading '.', or more than 255 characters.
         */
        PluginNameInvalidError,
        /** An update's package declares other package types than the installed version. */
        UpdatePackageTypeMismatchError,
        /**
         * An update or replace cannot put the installed version aside: there
         * is none to replace, or it is no real directory (a symbolic link,
         * say), or the rename fails.
         */
        OldVersionRemovalError,
        /** An update's version is not newer than the installed one. */
        NewerVersionAlreadyInstalledError,
        /** An install finds the package's directory taken in the root (by anything, a dangling link included). */
        PackageAlreadyInstalledError,
        /** An archive's package cannot be staged in the root or moved into place. */
        PackageMoveError,
        /** A directory's package cannot be copied into the root, or a dependency cannot be installed. */
        PackageCopyError,
        /**
         * A removal is refused (the path is no real package directory: a link,
         * a package root, an invalid name) or cannot move the package out of
         * sight.
         */
        PackageUninstallError,
        // The failures of signatures, numbered: callers test for the numbers.
        /** No signature, where the policy or the caller requires one. */
        SignatureMissingError = 115,
        /** The signature does not hold for the archive or for its trusted comment. */
        SignatureMismatchError = 116,
        /** The signature is by a key that is not trusted. */
        UntrustedKeyError = 117,
        /** The trusted comment names another package or version. */
        SignatureCommentMismatchError = 118,
        /**
         * An upgrade of a package installed from a signed archive is signed by
         * another key, or not signed.
         */
        SignerChangedError = 119,
        /** An upgrade to a lower version than the installed signed one. */
        SignedDowngradeError = 120,
        /** A key or signature file cannot be read. */
        UnreadableSignatureError = 121,
        /**
         * Another process held the package root's lock for longer than a
         * change waits for it.
         */
        LockTimeoutError,
        /** A rollback of a package of which no previous version is kept. */
        NoPreviousVersionError,
    };

    /**
     * A package over structure, which fills in its definitions
     * (PackageStructure::initPackage()); without one the package has none and
     * is never valid.
     */
    explicit Package(PackageStructure *structure = nullptr);
    /** A copy that shares other's data until one of the two changes. */
    Package(const Package &other);
    /** Destroys the package; PackageDeletionNotifier announces it. */
    virtual ~Package();
    /** Makes this package share other's data. */
    Package &operator=(const Package &other);
    /** Swaps this package with other; never fails. */
    void swap(Package &other) noexcept { d.swap(other.d); }

    /** True when the package was created over a structure that still exists. */
    bool hasValidStructure() const;
    /**
     * True when the package has a structure, is bound to an existing directory
     * and every required entry is found there. The metadata need not be
     * valid. Not cached: a package becomes valid as soon as its files appear.
     */
    bool isValid() const;

    /** The package's directory, ending in '/'; empty when the package is not bound. */
    QString path() const;
    /**
     * Binds the package to path: a package directory, a plug-in identifier or
     * an archive (see the class description), and reads its metadata, then
     * tells the structure (PackageStructure::pathChanged()). A path that
     * names no package, and the empty path, leave the package unbound.
     */
    void setPath(const QString &path);

    /**
     * The record of the package directory's metadata file: "metadata.desktop"
     * where both it and "metadata.json" are present, their names matched
     * without regard to letter case; invalid when there is none (the
     * installer, the listing and trovetool read it by the same rule).
     */
    VPluginMetaData metadata() const;

    /**
     * The path of filename inside the entry key (or of the entry itself when
     * filename is empty): the package path, a contents prefix, one of the
     * key's paths and the file name, joined with single slashes. The first
     * candidate that exists wins, trying each prefix in order and, within it,
     * each of the key's paths in the order they were added. When none exists
     * the fallback packages are asked in turn, each at most once. Empty when
     * nothing is found.
     */
    QString filePath(const QByteArray &key, const QString &filename = QString()) const;
    /**
     * The names of the files in the directory entry key, below every contents
     * prefix, sorted and each once. Hidden files are left out.
     */
    QStringList entryList(const QByteArray &key) const;

    /**
     * Defines key as a directory at path (relative to a contents prefix),
     * shown to users as name. A key defined already as a directory gets path
     * as a further one, searched after the earlier ones; a file definition of
     * the key is replaced.
     */
    void addDirectoryDefinition(const QByteArray &key, const QString &path, const QString &name);
    /** As addDirectoryDefinition(), for a file. */
    void addFileDefinition(const QByteArray &key, const QString &path, const QString &name);
    /**
     * Applies a structure's table of definitions, row after row: each row's
     * file or directory definition, then its mime types where it names any,
     * then its mark as required where it is required. A row adds to what is
     * defined as addFileDefinition() and addDirectoryDefinition() do.
     */
    void addDefinitions(const QList<PackageDefinition> &definitions);
    /** Removes the definition of key, whatever its kind. */
    void removeDefinition(const QByteArray &key);
    /** The name that the definition of key shows to users; empty for a key that is not defined. */
    QString name(const QByteArray &key) const;

    /**
     * Marks the entry key as required (required true) or not. The mark
     * belongs to the key: given before the key is defined, it applies once it
     * is, so that a structure can require an entry that its callers define.
     */
    void setRequired(const QByteArray &key, bool required);
    /** True when key is defined and marked required. */
    bool isRequired(const QByteArray &key) const;

    /**
     * Sets the mime types of the defined entry key; a call for a key that is
     * not defined is ignored.
     */
    void setMimeTypes(const QByteArray &key, const QStringList &mimeTypes);
    /**
     * The mime types of the entry key, else the default mime types; empty for
     * a key that is not defined.
     */
    QStringList mimeTypes(const QByteArray &key) const;
    /** The mime types of every entry that has none of its own. */
    void setDefaultMimeTypes(const QStringList &mimeTypes);

    /**
     * The directories of the package below which entries are looked for, in
     * order, each relative to the package path; an empty list looks in the
     * package directory itself.
     */
    void setContentsPrefixPaths(const QStringList &prefixPaths);
    /** The prefixes of setContentsPrefixPaths(); "contents/" by default. */
    QStringList contentsPrefixPaths() const;

    /**
     * The root below which setPath() seeks a plug-in identifier and into which
     * install() installs when it is given no root: relative to the generic
     * data locations ("trove/packages", say), or absolute.
     */
    void setDefaultPackageRoot(const QString &packageRoot);
    /** The root of setDefaultPackageRoot(); empty by default. */
    QString defaultPackageRoot() const;

    /**
     * Lets filePath() and entryList() hand out paths that lead outside the
     * package directory through symbolic links or ".." elements (allow true);
     * off by default.
     */
    void setAllowExternalPaths(bool allow);
    /** Whether setAllowExternalPaths() is on. */
    bool allowExternalPaths() const;

    /** The keys defined as files, in key order. */
    QList<QByteArray> files() const;
    /** The keys defined as directories, in key order. */
    QList<QByteArray> directories() const;
    /** The keys defined as files and marked required, in key order. */
    QList<QByteArray> requiredFiles() const;
    /** The keys defined as directories and marked required, in key order. */
    QList<QByteArray> requiredDirectories() const;

    /**
     * Makes package the package that filePath() asks when this one lacks a
     * file. The fallback is a copy taken now, so a chain of fallbacks never
     * loops back on itself.
     */
    void setFallbackPackage(const Package &package);
    /** The package of setFallbackPackage(); a package without a structure when there is none. */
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

    /**
     * Installs the package directory or archive sourcePackage (a path) into
     * packageRoot (a directory; empty: the default package root in the
     * user's writable data location) through the structure, and returns the
     * job, with the operation already requested; never null. Its result
     * arrives through the event loop, after which the job deletes itself
     * unless told otherwise (VJob::setAutoDelete()). This package is bound to
     * the installed directory before the job's result arrives.
     */
    VJob *install(const QString &sourcePackage, const QString &packageRoot = QString());
    /** As install(), replacing an older installed version of the package. */
    VJob *update(const QString &sourcePackage, const QString &packageRoot = QString());
    /**
     * As install(), putting the package in the place of the installed one of
     * the same identifier whatever the versions and types of the two (see
     * PackageStructure::replace()).
     */
    VJob *replace(const QString &sourcePackage, const QString &packageRoot = QString());
    /**
     * Removes the package installed as packageName (a plug-in identifier, not
     * a path) below packageRoot (empty: as for install()) and returns the job;
     * never null. The package is first bound to that directory, so that the
     * job removes what was named and nothing else; a name that is no plug-in
     * identifier, or a directory whose metadata names another identifier,
     * leaves it unbound and the job fails.
     */
    VJob *uninstall(const QString &packageName, const QString &packageRoot);
    /**
     * Swaps the package installed as packageName (a plug-in identifier, not a
     * path) below packageRoot (empty: as for install()) with the previous
     * version that its last update kept, and returns the job; never null. This
     * package is bound to the package directory before the job's result
     * arrives. See PackageJob::rollback().
     */
    VJob *rollback(const QString &packageName, const QString &packageRoot = QString());

private:
    friend PackageStructure *structureOf(const Package &package);
    QSharedDataPointer<PackagePrivate> d;
};

/**
 * Announces the destruction of every Package, so that jobs may outlive the
 * packages they were given. One object for the process, never deleted.
 */
class TROVE_EXPORT PackageDeletionNotifier : public QObject
{
    Q_OBJECT
public:
    /** The notifier of the process, created on first use in the thread that asks first. */
    static PackageDeletionNotifier *self();

Q_SIGNALS:
    /**
     * package is being destroyed, in the thread that destroys it: package
     * may not be used, only compared. Listeners in other threads receive it
     * queued, when the package is gone.
     */
    void packageDeleted(Trove::Package *package);

private:
    PackageDeletionNotifier();
};

} // namespace Trove

Q_DECLARE_SHARED(Trove::Package)
Q_DECLARE_METATYPE(Trove::Package *)

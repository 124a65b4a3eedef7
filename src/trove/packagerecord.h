#pragma once

#include <trove/trove_export.h>

#include <QByteArray>
#include <QDateTime>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

namespace Trove
{
class PackageRecordPrivate;

/**
 * One entry of an installed package: a directory, file or symbolic link below
 * the package directory, as its record holds it or as it is on disk.
 */
struct TROVE_EXPORT PackageRecordEntry
{
    /** What an entry is. */
    enum class Kind : quint8 {
        /** A directory. */
        Directory,
        /** A regular file. */
        File,
        /** A symbolic link, never followed. */
        SymLink,
        /** A FIFO, socket or device: never installed, only ever found on disk. */
        Other,
    };

    /**
     * Relative to the package directory, '/' between its elements, as the
     * bytes of the file system's names (not always UTF-8).
     */
    QByteArray path;
    /** What the entry is. */
    Kind kind = Kind::File;
    /** The permission bits (07777). */
    uint mode = 0;
    /** For a file: its size in bytes; 0 for every other kind. */
    qint64 size = 0;
    /**
     * For a file: the 32 bytes of the SHA-256 digest of its content; empty
     * for every other kind, and for a file whose digest was not taken.
     */
    QByteArray sha256;
    /** For a symbolic link: its text as written, bytes as stored. */
    QByteArray linkTarget;

    /** Whether every field is the same. */
    bool operator==(const PackageRecordEntry &other) const;
    /** Whether a field differs. */
    bool operator!=(const PackageRecordEntry &other) const { return !(*this == other); }
};

/**
 * What an install remembers of a package: the hidden file
 * ".trove-record.json" (fileName()) inside the installed package directory,
 * written into the staged package before the rename that publishes it, so
 * that the package and its record go into place in the same step.
 *
 * A record names the package (pluginId(), version(), packageType()), when it
 * was installed (installTime()), what it was installed from (source(),
 * sourceFile() and, for an archive, sourceDigest()), the key that signed the
 * archive (signerKeyId(), signerKey()) and every entry that the install put
 * on disk (entries()), with the SHA-256 digest of each file.
 *
 * A package installed before records existed has none: read() gives an
 * invalid record with an empty errorString(), and the package lists, shows,
 * upgrades and removes as any other. scan() gives the entries of any package
 * directory as they are now, for such a package and for a comparison with
 * the record (see PackageVerification).
 *
 * The file is one JSON object, written on one line:
 *
 *   {"format": 1, "id": "org.example.hello", "version": "1.0",
 *    "type": "Trove/Generic", "installed": "2026-12-21T05:53:34Z",
 *    "source": "archive", "sourceFile": "/home/me/hello.tar.gz",
 *    "sourceSha256": "<64 hex digits>",
 *    "signer": "<key id>", "signerKey": "<the public key's base64 line>",
 *    "entries": [
 *      {"path": "contents", "kind": "directory", "mode": "0755"},
 *      {"path": "metadata.json", "kind": "file", "mode": "0644", "size": 312,
 *       "sha256": "<64 hex digits>"},
 *      {"path": "icon", "kind": "link", "mode": "0777", "target": "contents/icon.png"}]}
 *
 * "source" is "archive" or "directory"; "sourceSha256" is there for an
 * archive only, "signer" and "signerKey" for a signed one only. Entries come
 * in byte order of their paths; a path or link text whose bytes are not
 * UTF-8 is written as "pathBase64" or "targetBase64" instead. A reader
 * ignores keys it does not know and refuses a "format" above its own.
 */
class TROVE_EXPORT PackageRecord
{
public:
    /** What a package was installed from. */
    enum class Source : quint8 {
        /** Not known: a record made by scan(). */
        Unknown,
        /** A zip or tar archive, whose digest the record keeps. */
        Archive,
        /** A package directory. */
        Directory,
    };

    /** Whether scan() takes the digest of each file. */
    enum class Digests : quint8 {
        /** Every file is read, on several threads. */
        Taken,
        /** No file is read: kinds, modes, sizes and link texts only. */
        Skipped,
    };

    /** An invalid record, with no entries and an empty errorString(). */
    PackageRecord();
    /** A copy that shares other's data. */
    PackageRecord(const PackageRecord &other);
    /** Destroys the record. */
    ~PackageRecord();
    /** Makes this record share other's data. */
    PackageRecord &operator=(const PackageRecord &other);
    /** Swaps this record with other. */
    void swap(PackageRecord &other) noexcept { d.swap(other.d); }

    /** The name of the record's file inside the package directory: ".trove-record.json". */
    static QString fileName();

    /**
     * The record of the installed package directory packageDirectory. When
     * the package has no record, the result is invalid and its
     * errorString() empty; when the record cannot be read or is damaged, it
     * is invalid and errorString() says why.
     */
    static PackageRecord read(const QString &packageDirectory);

    /**
     * The entries of the package directory packageDirectory as they are on
     * disk now, every entry below it at any depth, hidden ones included,
     * but for the record's own file; symbolic links are never followed. With
     * Digests::Taken the digest of each file is taken, on several threads.
     * The result names no package (pluginId() is empty, source() is
     * Source::Unknown); it is invalid, with errorString() saying why, when a
     * directory cannot be listed or a file cannot be read.
     */
    static PackageRecord scan(const QString &packageDirectory, Digests digests = Digests::Taken);

    /**
     * Whether the record was read or made: true for a record that read() or
     * scan() gave, and for one that any setter changed.
     */
    bool isValid() const;
    /**
     * Why read() or scan() gave no record; empty when it is valid, and for a
     * package without a record.
     */
    QString errorString() const;

    /** The plug-in identifier of the package ("id"). */
    QString pluginId() const;
    /** Sets the plug-in identifier. */
    void setPluginId(const QString &pluginId);
    /** The version that was installed ("version"). */
    QString version() const;
    /** Sets the version. */
    void setVersion(const QString &version);
    /** The package type that the package's metadata declares ("type"); empty when it declares none. */
    QString packageType() const;
    /** Sets the package type. */
    void setPackageType(const QString &packageType);
    /** When the package was installed, in UTC, to the second ("installed"). */
    QDateTime installTime() const;
    /** Sets the install time, kept in UTC and to the second as the file keeps it. */
    void setInstallTime(const QDateTime &time);

    /** What the package was installed from ("source"). */
    Source source() const;
    /** The absolute path of the archive or directory installed from ("sourceFile"). */
    QString sourceFile() const;
    /**
     * For an archive: the 32 bytes of the SHA-256 digest of its bytes
     * ("sourceSha256"); empty otherwise.
     */
    QByteArray sourceDigest() const;
    /**
     * Sets what the package was installed from: its kind, its path and, for
     * an archive, the SHA-256 digest of the archive (dropped for any other kind).
     */
    void setSource(Source source, const QString &file, const QByteArray &sha256 = QByteArray());

    /**
     * The key id of the key that signed the archive installed from
     * ("signer"); empty for a package installed unsigned.
     */
    QString signerKeyId() const;
    /** The signer's public key, its base64 line as in a minisign key file ("signerKey"). */
    QByteArray signerKey() const;
    /** Sets the signer: its key id and its public key's base64 line. */
    void setSigner(const QString &keyId, const QByteArray &publicKey);

    /** In byte order of their paths, so that every directory comes before what it holds. */
    QVector<PackageRecordEntry> entries() const;
    /** Sets the entries, sorted into byte order of their paths. */
    void setEntries(const QVector<PackageRecordEntry> &entries);
    /** The bytes of all files of entries(). */
    qint64 totalSize() const;

private:
    friend class PackageRecordPrivate;
    QSharedDataPointer<PackageRecordPrivate> d;
};

} // namespace Trove

Q_DECLARE_SHARED(Trove::PackageRecord)
Q_DECLARE_TYPEINFO(Trove::PackageRecordEntry, Q_MOVABLE_TYPE);

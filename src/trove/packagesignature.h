#pragma once

#include <trove/package.h>
#include <trove/publickey.h>
#include <trove/trove_export.h>

#include <QList>
#include <QSharedDataPointer>
#include <QString>

namespace Trove
{
class PackageSignaturePrivate;

/**
 * The verdict on the signature of a package archive.
 *
 * A signature is a detached file beside the archive, "<archive>.minisig", in
 * minisign's format: an Ed25519 signature of the archive's BLAKE2b-512
 * digest, and a second one of its trusted comment, which names the package
 * and the version it was made for:
 *
 *   trusted comment: id=org.example.hello version=1.2
 *
 * (fields separated by spaces, in any order; other fields are allowed and
 * ignored). "trovetool --pack DIR --sign KEY" writes such signatures, and
 * "minisign -S -t 'id=... version=...'" makes them too; either verifies with
 * "minisign -V" and here.
 *
 * A verified signature names its signer (keyId(), signer()) and the package
 * (packageId(), packageVersion()); one that is not verified says why, with
 * one of the Package::JobError codes of signatures and a message.
 */
class TROVE_EXPORT PackageSignature
{
public:
    /** No signature: not verified, error() is Package::SignatureMissingError. */
    PackageSignature();
    /** A copy that shares other's data. */
    PackageSignature(const PackageSignature &other);
    ~PackageSignature();
    /** Makes this verdict share other's data. */
    PackageSignature &operator=(const PackageSignature &other);
    /** Swaps this verdict with other; never fails. */
    void swap(PackageSignature &other) noexcept { d.swap(other.d); }

    /** Where the signature of archive is looked for: archive followed by ".minisig". */
    static QString signatureFileFor(const QString &archive);

    /**
     * The trusted comment of the signature of a package archive:
     * "id=<pluginId> version=<version>", as verifyPackageArchive() and
     * matching() read it. See fitsTrustedComment() for what may be named.
     */
    static QByteArray trustedCommentFor(const QString &pluginId, const QString &version);
    /**
     * Whether an identifier or a version can be named in a trusted comment:
     * it holds no space, control character or '='.
     */
    static bool fitsTrustedComment(const QString &value);

    /**
     * Verifies that signatureFile (empty: signatureFileFor(archive)) is a
     * signature of archive by one of trustedKeys. The checks, in this order,
     * each failing with its own error():
     *
     * - no file at the default place: Package::SignatureMissingError;
     * - the signature file cannot be read or is not a minisign signature (a
     *   legacy one, which covers the file's bytes rather than their digest,
     *   included): Package::UnreadableSignatureError;
     * - no key of trustedKeys has the signature's key id:
     *   Package::UntrustedKeyError (keyId() still names the signer);
     * - the trusted comment's signature, or the archive's, does not hold
     *   with that key: Package::SignatureMismatchError;
     * - the archive cannot be read: Package::PackageFileNotFoundError or
     *   Package::PackageOpenError.
     *
     * The archive is read once, from its beginning to its end; nothing of
     * it is interpreted. The trusted comment is not compared with the
     * package: see matching(), or verifyPackageArchive() for both steps.
     */
    static PackageSignature verify(
        const QString &archive, const QString &signatureFile, const QList<PublicKey> &trustedKeys);

    /**
     * verify(), then the package that the archive holds: its metadata is
     * read without extracting the archive and must be the identifier and
     * version that the trusted comment names (see matching()).
     */
    static PackageSignature verifyPackageArchive(
        const QString &archive, const QString &signatureFile, const QList<PublicKey> &trustedKeys);

    /**
     * This verdict, for a package of the identifier pluginId and the version
     * version: a verified signature whose trusted comment names no package,
     * another identifier or another version becomes
     * Package::SignatureCommentMismatchError. An unverified one is returned
     * as it is.
     */
    PackageSignature matching(const QString &pluginId, const QString &version) const;

    /**
     * Whether the archive is still the file that was verified: the same file
     * at that path, its size, modification and status change times as they
     * were. A program that verifies an archive and then reads it again (to
     * extract it) asks after reading, so that a file replaced or written in
     * between is not taken for the one verified.
     */
    bool isArchiveUnchanged() const;

    /** Whether the signature holds, by a trusted key, and (after matching()) names the package. */
    bool isVerified() const;
    /** Package::NoError when verified, otherwise one of the codes listed at verify(). */
    Package::JobError error() const;
    /** Why the signature is not verified, for the user; empty when it is. */
    QString errorString() const;

    /** The archive that was verified, as given to verify(). */
    QString archive() const;
    /** The signature file that was read, or looked for. */
    QString signatureFile() const;
    /**
     * The key id that the signature names, as soon as the signature file
     * could be read: also for a key that is not trusted.
     */
    QString keyId() const;
    /** The trusted key that verified the signature; invalid otherwise. */
    PublicKey signer() const;
    /** The trusted comment, as written in the signature file. */
    QString trustedComment() const;
    /** The "id" field of the trusted comment; empty when there is none. */
    QString packageId() const;
    /** The "version" field of the trusted comment; empty when there is none. */
    QString packageVersion() const;

private:
    /** A copy that failed with error and message. */
    PackageSignature failed(Package::JobError error, const QString &message) const;

    QSharedDataPointer<PackageSignaturePrivate> d;
};

} // namespace Trove

Q_DECLARE_SHARED(Trove::PackageSignature)

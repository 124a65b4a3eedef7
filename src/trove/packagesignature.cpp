/*
 * Checks a minisign signature of a package archive and, on request, that the signed comment names
 * the package inside. verify() reads and parses the signature file, finds the signing key among
 * those given, then hashes the archive and checks the signature of that hash. It also notes the
 * identity of the file it hashed, which isArchiveUnchanged() later compares with the file at the
 * same path. verifyPackageArchive() runs verify(), reads the archive's metadata, makes that
 * comparison and ends in matching(), which compares identifier and version. Failures found along
 * the way go through failed(), which returns a result with an error and no signer.
 */
#include "packagesignature.h"

#include "private/minisign_p.h"
#include "private/packagearchive_p.h"
#include "private/packagechecks_p.h"
#include "private/packagefilesystem_p.h"
#include "private/packagesignature_p.h"
#include "private/publickey_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
//! A trusted comment of minisign's largest, with its lines around it.
constexpr qint64 MaximumSignatureFileBytes = Minisign::TrustedCommentMaxBytes + 4096;

// The signature file's text, or why there is none: the job error and the
// message.
Result<QByteArray> readSignatureFile(const QString &fileName, bool defaultPlace, const QString &archive)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only a signature sought beside the archive can be reported as missing, which means that
        // the archive is unsigned. A file that the caller named, or one that exists but cannot be
        // opened, is an unreadable signature instead.
        if (defaultPlace && file.error() == QFileDevice::OpenError && !QFileInfo::exists(fileName)) {
            return Failure { Package::SignatureMissingError,
                i18nd("libtrove5", "%1 is not signed: there is no signature %2", archive, fileName) };
        }
        return Failure { Package::UnreadableSignatureError,
            i18nd("libtrove5", "Could not read the signature %1: %2", fileName, file.errorString()) };
    }
    // Asking for one byte more than the limit tells a file of exactly the largest size from a
    // longer one, without ever loading a huge file whole.
    const QByteArray text = file.read(MaximumSignatureFileBytes + 1);
    // A failed read can return short or empty data, so the error state has to be asked before the
    // text is used.
    if (file.error() != QFileDevice::NoError) {
        return Failure { Package::UnreadableSignatureError,
            i18nd("libtrove5", "Could not read the signature %1: %2", fileName, file.errorString()) };
    }
    if (text.size() > MaximumSignatureFileBytes) {
        return Failure { Package::UnreadableSignatureError,
            i18nd("libtrove5", "Could not read the signature %1: %2", fileName,
                i18nd("libtrove5", "it is not a minisign signature")) };
    }
    return text;
}

// The field of a trusted comment, and whether it was there once.
bool commentField(const QList<QByteArray> &fields, const QByteArray &key, QString *value)
{
    // Counts the matches instead of stopping at the first, so that a repeated field is refused as
    // ambiguous: "id=a id=b" gives 2 and the result is false, although value then holds "b".
    int found = 0;
    for (const QByteArray &field : fields) {
        // The '=' is part of the prefix, so that the key "id" does not match a field such as
        // "idx=1".
        if (field.startsWith(key + '=')) {
            *value = QString::fromUtf8(field.mid(key.size() + 1));
            ++found;
        }
    }
    return found == 1;
}
} // namespace

// Works on the open descriptor and not on a path, so the identity belongs to the very file that
// the caller reads. When fstat() fails, the identity keeps its initial values.
FileIdentity fileIdentity(int fd)
{
    FileIdentity identity;
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    // Widened before the multiplication, which would overflow a 32-bit time: 5 s and 7 ns give
    // 5000000007.
    identity.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    // The status change time moves when the content is written, and unlike the modification time
    // it cannot be set back through utimensat(). It also moves on a chmod or a new hard link.
    identity.changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return identity;
}

// Gives, for example, "id=org.example.hello version=1.0", the form that signedPackage() takes
// apart. Both values should pass fitsTrustedComment() first, as nothing is escaped here.
QByteArray trustedCommentFor(const QString &pluginId, const QString &version)
{
    return QByteArrayLiteral("id=") + pluginId.toUtf8() + QByteArrayLiteral(" version=") + version.toUtf8();
}

// White space inside a value would split it into several fields when signedPackage() reads it
// back: the version "1.0 id=x" would add a second id, and the comment would then name no package.
// An empty value passes.
bool fitsTrustedComment(const QString &value)
{
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == QLatin1Char('='))
            return false;
    }
    return true;
}

// White space is collapsed before the split, so no empty fields arise; the order of the fields
// does not matter and unknown ones are ignored. An empty version is accepted ("version="), an
// empty identifier is not.
SignedPackage signedPackage(const QByteArray &comment)
{
    SignedPackage package;
    const QList<QByteArray> fields = comment.simplified().split(' ');
    package.named = commentField(fields, "id", &package.id) && commentField(fields, "version", &package.version)
        && !package.id.isEmpty();
    return package;
}

PackageSignature::PackageSignature()
    : d(new PackageSignaturePrivate)
{
}

PackageSignature::PackageSignature(const PackageSignature &other) = default;
PackageSignature::~PackageSignature() = default;
PackageSignature &PackageSignature::operator=(const PackageSignature &other) = default;

QByteArray PackageSignature::trustedCommentFor(const QString &pluginId, const QString &version)
{
    // The qualification is needed: the bare name would find this member first and call itself
    // without end.
    return Trove::trustedCommentFor(pluginId, version);
}

bool PackageSignature::fitsTrustedComment(const QString &value)
{
    return Trove::fitsTrustedComment(value);
}

QString PackageSignature::signatureFileFor(const QString &archive)
{
    return archive + QStringLiteral(".minisig");
}

PackageSignature PackageSignature::verify(
    const QString &archive, const QString &signatureFile, const QList<PublicKey> &trustedKeys)
{
    PackageSignature signature;
    const bool defaultPlace = signatureFile.isEmpty();
    signature.d->archive = archive;
    signature.d->signatureFile = defaultPlace ? signatureFileFor(archive) : signatureFile;
    const QString &sigFile = signature.d->signatureFile;
    // libsodium has to be initialised before its functions are used, so this comes ahead of all
    // checks.
    if (!Minisign::initializeSodium())
        return signature.failed(Package::UnreadableSignatureError,
            i18nd("libtrove5", "Could not read the signature %1: %2", sigFile,
                i18nd("libtrove5", "the cryptographic library cannot be used")));

    const Result<QByteArray> text = readSignatureFile(sigFile, defaultPlace, archive);
    if (!text)
        return signature.failed(Package::JobError(text.error()), text.reason());
    const Result<Minisign::SignatureRecord> parsed = Minisign::parseSignature(text.value());
    if (!parsed)
        return signature.failed(Package::UnreadableSignatureError,
            i18nd("libtrove5", "Could not read the signature %1: %2", sigFile, parsed.reason()));
    const Minisign::SignatureRecord &record = parsed.value();
    // Set before anything is verified, so that a failed result can still show them. Until
    // isVerified() holds, they are only what the signature file claims.
    signature.d->keyId = Minisign::keyIdText(record.id);
    signature.d->trustedComment = QString::fromUtf8(record.trustedComment);

    // The cheap checks first: the key, and the signature of the comment, which
    // needs nothing of the archive. That one covers the archive's signature as
    // well, so once it holds, a signature that fails is of other bytes than
    // the archive's. Two keys may share an id (ids are random,
    // not derived from the key); the one whose signature holds is the signer.
    bool knownId = false;
    // Points into trustedKeys, which outlives this call; the key is copied into the result at the
    // end.
    const PublicKey *signer = nullptr;
    for (const PublicKey &key : trustedKeys) {
        if (!key.isValid() || key.d->record.id != record.id)
            continue;
        // Keeps two failures apart: no key with this id means an untrusted signer, while a known
        // id whose comment signature fails means a changed or damaged signature file.
        knownId = true;
        if (Minisign::commentSignatureHolds(record, key.d->record)) {
            signer = &key;
            break;
        }
    }
    if (!knownId)
        return signature.failed(Package::UntrustedKeyError,
            i18nd("libtrove5", "%1 is signed by the key %2, which is not trusted", archive, signature.d->keyId));
    if (!signer)
        return signature.failed(Package::SignatureMismatchError,
            i18nd("libtrove5",
                "The signature %1 was changed after it was signed (its trusted comment, say), or is damaged", sigFile));

    // One descriptor serves both the identity and the hash, so both describe the same file even if
    // the path is replaced meanwhile.
    const int fd = ::open(QFile::encodeName(archive).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because the calls that build the message may overwrite errno.
        const int error = errno;
        const Failure check = error == ENOENT ? missingPackage(archive) : unreadableArchive(archive);
        return signature.failed(Package::JobError(check.code), withReason(check.reason, qt_error_string(error)));
    }
    // Taken before the hashing, so that a write during it leaves the file differing from the noted
    // identity.
    signature.d->identity = fileIdentity(fd);
    const Result<Minisign::Prehash> digest = Minisign::prehashFile(fd);
    ::close(fd);
    if (!digest) {
        const Failure check = unreadableArchive(archive);
        return signature.failed(Package::JobError(check.code), withReason(check.reason, digest.reason()));
    }
    if (!Minisign::signatureHolds(record, digest.value(), signer->d->record))
        return signature.failed(Package::SignatureMismatchError,
            i18nd("libtrove5",
                "The signature %1 does not match %2: the archive was changed after it was signed, or the signature "
                "is of another file",
                sigFile, archive));

    // Reached only when both signatures hold; the signed package name is filled in here and not
    // earlier, unlike the key id and the comment.
    signature.d->signer = *signer;
    signature.d->package = signedPackage(record.trustedComment);
    signature.d->error = Package::NoError;
    signature.d->errorString.clear();
    return signature;
}

PackageSignature PackageSignature::verifyPackageArchive(
    const QString &archive, const QString &signatureFile, const QList<PublicKey> &trustedKeys)
{
    const PackageSignature signature = verify(archive, signatureFile, trustedKeys);
    if (!signature.isVerified())
        return signature;
    const Result<PackageMetadata> metadata = readArchiveMetadata(archive);
    // The metadata was read by path, after verify() had closed its descriptor, so it counts only
    // if that path still leads to the file that was hashed. Asked before the metadata error is
    // looked at, since a change of the archive may be what made the reading fail.
    if (!signature.isArchiveUnchanged())
        return signature.failed(
            Package::SignatureMismatchError, i18nd("libtrove5", "%1 was changed while it was verified", archive));
    if (!metadata) {
        const Failure check = unreadableArchive(archive);
        return signature.failed(Package::JobError(check.code), withReason(check.reason, metadata.reason()));
    }
    return signature.matching(metadata->metadata.pluginId(), metadata->metadata.version());
}

// An unverified result comes back as it is, so its first error is kept. The comparison is exact
// text: a signature for version "1.0" does not match "1.0.0".
PackageSignature PackageSignature::matching(const QString &pluginId, const QString &version) const
{
    if (!isVerified())
        return *this;
    const SignedPackage &signedFor = d->package;
    if (!signedFor.named)
        return failed(Package::SignatureCommentMismatchError,
            i18nd("libtrove5", "The signature %1 names no package: its trusted comment is \"%2\"", d->signatureFile,
                d->trustedComment));
    if (signedFor.id != pluginId || signedFor.version != version)
        return failed(Package::SignatureCommentMismatchError,
            i18nd("libtrove5", "%1 is signed for %2 version %3, not for %4 version %5", d->archive, signedFor.id,
                signedFor.version, pluginId, version));
    return *this;
}

bool PackageSignature::isArchiveUnchanged() const
{
    // A negative size means that no identity was noted. Without this test, a failed fstat() now
    // could compare equal to one that failed before.
    if (d->identity.size < 0)
        return false;
    // Opened by path again on purpose: a different file renamed into place is then the one
    // examined. The content is not hashed a second time.
    const int fd = ::open(QFile::encodeName(d->archive).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    const FileIdentity now = fileIdentity(fd);
    ::close(fd);
    return now == d->identity;
}

bool PackageSignature::isVerified() const
{
    return d->error == 0;
}

Package::JobError PackageSignature::error() const
{
    return d->error;
}

QString PackageSignature::errorString() const
{
    return d->errorString;
}

QString PackageSignature::archive() const
{
    return d->archive;
}

QString PackageSignature::signatureFile() const
{
    return d->signatureFile;
}

QString PackageSignature::keyId() const
{
    return d->keyId;
}

PublicKey PackageSignature::signer() const
{
    return d->signer;
}

QString PackageSignature::trustedComment() const
{
    return d->trustedComment;
}

QString PackageSignature::packageId() const
{
    return d->package.id;
}

QString PackageSignature::packageVersion() const
{
    return d->package.version;
}

// Works on a copy that keeps the archive, key id, comment and package name for the caller's
// messages. The signer is cleared, so that a failed result never offers a key as the one that
// signed.
PackageSignature PackageSignature::failed(Package::JobError error, const QString &message) const
{
    PackageSignature signature = *this;
    signature.d->error = error;
    signature.d->errorString = message;
    signature.d->signer = PublicKey();
    return signature;
}
} // namespace Trove

/*
 * Turns the text of minisign public keys and signatures into fixed-size records and back, and
 * checks Ed25519 signatures with libsodium. Parsing runs through textLines and decodeExactly, then
 * cuts the decoded bytes at fixed offsets: algorithm, key id, payload. To check a file, a caller
 * brings the results of parsePublicKey, parseSignature and prehashFile together in signatureHolds.
 * initializeSodium belongs before the cryptographic calls; its remembered result is the only state
 * kept between calls.
 */
#include "minisign_p.h"

#include "trove_debug_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QList>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sodium.h>
#include <unistd.h>

namespace Trove
{
namespace Minisign
{
namespace
{
const char untrustedPrefix[] = "untrusted comment: ";
const char trustedPrefix[] = "trusted comment: ";
// Two bytes are compared and copied, never the terminating NUL. The two names differ only in the
// case of the second letter, so comparisons must stay case-sensitive.
const char signatureAlgorithm[] = "Ed";
const char prehashedAlgorithm[] = "ED";
constexpr int AlgorithmBytes = 2;
// 2 + 8 + 32 = 42 bytes for a key, 2 + 8 + 64 = 74 for a signature; in base64 these are 56 and 100
// characters.
constexpr int PublicKeyRecordBytes = AlgorithmBytes + KeyIdBytes + PublicKeyBytes;
constexpr int SignatureRecordBytes = AlgorithmBytes + KeyIdBytes + SignatureBytes;
//! Big enough that a read costs far less than hashing what it brings;
//! larger buffers gain nothing measurable.
constexpr size_t ReadChunkBytes = 1 << 20;

// The lines of a file as minisign reads them: split at "\n", a "\r" at the
// end of a line dropped.
QList<QByteArray> textLines(const QByteArray &text)
{
    QList<QByteArray> lines = text.split('\n');
    // Text that ends in "\n" splits into one empty element too many: "a\nb\n" gives "a", "b" and
    // "". Only that one goes, so further blank lines still count, and empty text gives no lines.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

// Decodes base64 into exactly size bytes; false for anything else, so that a
// record cut short or carrying more is never half read.
bool decodeExactly(const QByteArray &base64, unsigned char *out, size_t size)
{
    size_t decoded = 0;
    const QByteArray trimmed = base64.trimmed();
    // With no characters to ignore and no end pointer, sodium refuses a stray character anywhere,
    // and also data longer than size. Data that is too short passes here, which is why the decoded
    // length is compared afterwards.
    if (sodium_base642bin(out, size, trimmed.constData(), size_t(trimmed.size()), nullptr, &decoded, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return false;
    return decoded == size;
}

QByteArray encode(const unsigned char *data, size_t size)
{
    QByteArray base64(int(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL)), Qt::Uninitialized);
    sodium_bin2base64(base64.data(), size_t(base64.size()), data, size, sodium_base64_VARIANT_ORIGINAL);
    base64.chop(1); // the terminating NUL that sodium_bin2base64 writes
    return base64;
}

// The bytes that the second signature signs: the 64 raw signature bytes, then the comment without
// its prefix or line ending. This ties the comment to one signature, so it cannot be moved to
// another.
QByteArray commentCovered(const SignatureRecord &signature)
{
    QByteArray covered(reinterpret_cast<const char *>(signature.signature.data()), SignatureBytes);
    covered += signature.trustedComment;
    return covered;
}
} // namespace

QString keyIdText(const KeyId &id)
{
    quint64 number = 0;
    // Starts from the last byte, the most significant: an id of 34 12 followed by six zero bytes
    // gives "1234".
    for (auto byte = id.crbegin(); byte != id.crend(); ++byte)
        number = (number << 8) | *byte;
    return QString::number(number, 16).toUpper();
}

Result<PublicKeyRecord> parsePublicKey(const QByteArray &text)
{
    const QList<QByteArray> lines = textLines(text);
    QByteArray base64;
    // Lines after the second are ignored. A lone comment line falls to the next branch and fails
    // to decode; several lines without the comment prefix leave base64 empty and fail too.
    if (!lines.isEmpty() && lines.constFirst().startsWith(untrustedPrefix) && lines.size() >= 2)
        base64 = lines.at(1);
    else if (lines.size() == 1)
        base64 = lines.constFirst();
    unsigned char record[PublicKeyRecordBytes];
    if (base64.isEmpty() || !decodeExactly(base64, record, sizeof record))
        return Failure { 0, i18nd("libtrove5", "it is not a minisign public key") };
    if (std::memcmp(record, signatureAlgorithm, AlgorithmBytes) != 0)
        return Failure { 0, i18nd("libtrove5", "it is a key of another algorithm than Ed25519") };
    PublicKeyRecord key;
    std::memcpy(key.id.data(), record + AlgorithmBytes, KeyIdBytes);
    std::memcpy(key.key.data(), record + AlgorithmBytes + KeyIdBytes, PublicKeyBytes);
    return key;
}

QByteArray publicKeyBase64(const PublicKeyRecord &key)
{
    unsigned char record[PublicKeyRecordBytes];
    std::memcpy(record, signatureAlgorithm, AlgorithmBytes);
    std::memcpy(record + AlgorithmBytes, key.id.data(), KeyIdBytes);
    std::memcpy(record + AlgorithmBytes + KeyIdBytes, key.key.data(), PublicKeyBytes);
    return encode(record, sizeof record);
}

// The id in the comment line is for people to read; parsePublicKey takes it from the record.
QByteArray formatPublicKey(const PublicKeyRecord &key)
{
    return untrustedPrefix + QByteArrayLiteral("minisign public key ") + keyIdText(key.id).toLatin1() + '\n'
        + publicKeyBase64(key) + '\n';
}

Result<SignatureRecord> parseSignature(const QByteArray &text)
{
    SignatureRecord parsed;
    const QList<QByteArray> lines = textLines(text);
    const auto fail = [](const QString &reason) { return Failure { 0, reason }; };
    if (lines.size() < 4 || !lines.at(0).startsWith(untrustedPrefix) || !lines.at(2).startsWith(trustedPrefix))
        return fail(i18nd("libtrove5", "it is not a minisign signature"));

    unsigned char record[SignatureRecordBytes];
    if (!decodeExactly(lines.at(1), record, sizeof record)
        || !decodeExactly(lines.at(3), parsed.commentSignature.data(), SignatureBytes))
        return fail(i18nd("libtrove5", "it is not a minisign signature"));
    // Tested before the general mismatch below, so that a legacy signature gets a reason that says
    // how to replace it.
    if (std::memcmp(record, signatureAlgorithm, AlgorithmBytes) == 0)
        return fail(i18nd("libtrove5",
            "it is a legacy signature, which covers the whole file rather than its digest; sign again with a "
            "minisign of version 0.8 or later, without -l"));
    if (std::memcmp(record, prehashedAlgorithm, AlgorithmBytes) != 0)
        return fail(i18nd("libtrove5", "it is a signature of another algorithm than Ed25519"));
    std::memcpy(parsed.id.data(), record + AlgorithmBytes, KeyIdBytes);
    std::memcpy(parsed.signature.data(), record + AlgorithmBytes + KeyIdBytes, SignatureBytes);

    // sizeof counts the NUL, hence the - 1: the text starts at byte 17. It is not trimmed, since
    // the signature covers its exact bytes.
    parsed.trustedComment = lines.at(2).mid(int(sizeof trustedPrefix) - 1);
    if (parsed.trustedComment.size() > TrustedCommentMaxBytes)
        return fail(i18nd("libtrove5", "its trusted comment is longer than %1 bytes", TrustedCommentMaxBytes));
    return parsed;
}

// Neither comment may contain a line break, because parseSignature finds each part by its line
// position.
QByteArray formatSignature(const SignatureRecord &signature, const QByteArray &untrustedComment)
{
    unsigned char record[SignatureRecordBytes];
    std::memcpy(record, prehashedAlgorithm, AlgorithmBytes);
    std::memcpy(record + AlgorithmBytes, signature.id.data(), KeyIdBytes);
    std::memcpy(record + AlgorithmBytes + KeyIdBytes, signature.signature.data(), SignatureBytes);
    return untrustedPrefix + untrustedComment + '\n' + encode(record, sizeof record) + '\n' + trustedPrefix
        + signature.trustedComment + '\n' + encode(signature.commentSignature.data(), SignatureBytes) + '\n';
}

bool commentSignatureHolds(const SignatureRecord &signature, const PublicKeyRecord &key)
{
    // Matching ids only select the key; the proof is the verification below.
    if (signature.id != key.id)
        return false;
    const QByteArray covered = commentCovered(signature);
    return crypto_sign_verify_detached(signature.commentSignature.data(),
               reinterpret_cast<const unsigned char *>(covered.constData()), size_t(covered.size()), key.key.data())
        == 0;
}

bool signatureHolds(const SignatureRecord &signature, const Prehash &digest, const PublicKeyRecord &key)
{
    // The digest's 64 bytes are themselves the message that is verified. The comment's check comes
    // first and, when it fails, spares the second one.
    return commentSignatureHolds(signature, key)
        && crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
}

// Hashing starts at the descriptor's current offset and leaves it at the end, so a second call
// needs a rewind first. The descriptor stays open for the caller.
Result<Prehash> prehashFile(int fd)
{
    Prehash digest {};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, PrehashBytes);
    // On the heap, as 1 MiB could overflow a thread's small stack.
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[ReadChunkBytes]);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), ReadChunkBytes);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved at once, since later calls may change errno.
            const int error = errno;
            return Failure { error, qt_error_string(error) };
        }
        if (got == 0)
            break;
        crypto_generichash_update(&state, buffer.get(), size_t(got));
    }
    crypto_generichash_final(&state, digest.data(), PrehashBytes);
    return digest;
}

bool initializeSodium()
{
    // sodium_init() may be called from any thread, any number of times.
    static const bool ready = sodium_init() >= 0;
    // The attempt is made once and its result kept, so a failure is final for the process, while
    // the warning is repeated at each call.
    if (!ready)
        qCWarning(TROVE_LOG) << "libsodium could not be initialized; no signature can be made or verified";
    return ready;
}
} // namespace Minisign
} // namespace Trove

/*
 * Loads a minisign secret key and signs files with it. load() reads the file into secure memory,
 * finds and decodes its base64 line in place, undoes the password encryption if there is any, and
 * checks the checksum before it copies the key id, secret key and public key into
 * SecretKeyPrivate. A failure is recorded there as a non-empty error text, which isValid() tests
 * and which the other methods rely on. signFile() hashes the file, has SecretKeyPrivate::sign()
 * make two signatures and formats them as text.
 */
#include "secretkey.h"

#include "private/secretkey_p.h"
#include "publickey.h"

#include <vi18n/vlocalizedstring.h>

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

namespace Trove
{
namespace
{
constexpr int AlgorithmBytes = 2;
// The decoded record starts with three two-byte tags (signature, key derivation, checksum), then
// the salt and two 8-byte scrypt limits. With scrypt's 32-byte salt, the key part starts at 6 + 32
// + 16 = 54.
constexpr size_t KeyOffset = 3 * AlgorithmBytes + Minisign::SaltBytes + 2 * 8;
// The part that a password encrypts: key id, secret key and checksum, in this order. The checksum
// is inside it, so it can be compared only after decryption.
constexpr size_t EncryptedBytes = Minisign::KeyIdBytes + Minisign::SecretKeyBytes + Minisign::ChecksumBytes;
constexpr size_t RecordBytes = KeyOffset + EncryptedBytes;
//! A secret key file is a comment line and some 200 characters of base64;
//! minisign's comments take at most 1024 bytes.
constexpr size_t MaximumFileBytes = 8192;

// Goes from the last byte to the first, so the result does not depend on the byte order or
// alignment of the machine. The bytes 01 02 followed by six zeros give 2 after i = 1, then (2 <<
// 8) | 1 = 513.
quint64 littleEndian64(const unsigned char *bytes)
{
    quint64 value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

// Reads the whole file into secure memory.
Result<void> readKeyFile(const QString &fileName, SecureBuffer &text)
{
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        return Failure { error, qt_error_string(error) };
    }
    size_t size = 0;
    int error = 0;
    // One read() may return less than was asked for, so reading goes on until the end of the file,
    // an error or a full buffer.
    while (size < text.capacity()) {
        const ssize_t got = ::read(fd, text.data() + size, text.capacity() - size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // errno is saved here because close() may change it before it is reported.
            error = got < 0 ? errno : 0;
            break;
        }
        size += size_t(got);
    }
    ::close(fd);
    text.setSize(size);
    if (error != 0)
        return Failure { error, qt_error_string(error) };
    // A full buffer does not tell whether more would have followed, so it counts as too large:
    // with a capacity of 8192, the longest file accepted has 8191 bytes.
    if (size == text.capacity())
        return Failure { 0, i18nd("libtrove5", "it is too large for a minisign secret key") };
    return {};
}

// The base64 line of the key file: the second line, the first being the
// untrusted comment. Found in place, so that the text is never copied.
bool findKeyLine(const SecureBuffer &text, const char **begin, size_t *length)
{
    const char *data = reinterpret_cast<const char *>(text.data());
    const char *end = data + text.size();
    const char *firstEnd = static_cast<const char *>(std::memchr(data, '\n', text.size()));
    // The text has no terminating zero. The newline is looked for first, because the prefix
    // contains none: strncmp() then stops at that newline at the latest and stays within the text.
    if (!firstEnd || std::strncmp(data, "untrusted comment: ", 19) != 0)
        return false;
    *begin = firstEnd + 1;
    const char *lineEnd = static_cast<const char *>(std::memchr(*begin, '\n', size_t(end - *begin)));
    *length = size_t((lineEnd ? lineEnd : end) - *begin);
    // Drops a carriage return and spaces at the end, which the strict base64 decoding would
    // refuse: "abc \r" becomes "abc", length 3. A line with nothing else on it gives length 0 and
    // counts as not found.
    while (*length > 0 && ((*begin)[*length - 1] == '\r' || (*begin)[*length - 1] == ' '))
        --*length;
    return *length > 0;
}

// Hashes the signature tag, the key id and the secret key, leaving out the bytes between the tag
// and KeyOffset. It needs the key part in plain form, so for an encrypted key it must run after
// decrypt().
void checksum(const unsigned char *record, unsigned char out[Minisign::ChecksumBytes])
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, Minisign::ChecksumBytes);
    crypto_generichash_update(&state, record, AlgorithmBytes);
    crypto_generichash_update(&state, record + KeyOffset, Minisign::KeyIdBytes + Minisign::SecretKeyBytes);
    crypto_generichash_final(&state, out, Minisign::ChecksumBytes);
    // The hash state has taken in the secret key, so it is wiped before the stack is reused.
    sodium_memzero(&state, sizeof state);
}

// Takes the same time wherever the first non-zero byte is, as suits bytes from a key record.
bool isZero(const unsigned char *bytes, size_t size)
{
    return sodium_is_zero(bytes, size) == 1;
}

// Decrypts the key part of record in place with the password.
Result<void> decrypt(unsigned char *record, const SecretKey::PasswordSource &passwordSource)
{
    SecureBuffer password(Minisign::PasswordMaxBytes);
    SecureBuffer stream(EncryptedBytes);
    if (!password.isValid() || !stream.isValid())
        return Failure { ENOMEM, qt_error_string(ENOMEM) };
    QString error;
    // An empty function counts as no password given. The reason returned must not be empty, since
    // isValid() takes an empty error for success.
    if (!passwordSource || !passwordSource(password, &error)) {
        return Failure { 0,
            error.isEmpty() ? i18nd("libtrove5", "it is protected by a password, and none was given") : error };
    }

    const unsigned char *salt = record + 3 * AlgorithmBytes;
    const quint64 opsLimit = littleEndian64(salt + Minisign::SaltBytes);
    const quint64 memLimit = littleEndian64(salt + Minisign::SaltBytes + 8);
    // Derives as many bytes as the encrypted part has, with the limits that the file names. This
    // also fails when the memory that scrypt needs cannot be had, hence the system's reason in the
    // message.
    if (crypto_pwhash_scryptsalsa208sha256(stream.data(), EncryptedBytes,
            reinterpret_cast<const char *>(password.data()), password.size(), salt, opsLimit, size_t(memLimit))
        != 0) {
        const int derivation = errno;
        return Failure { derivation,
            i18nd("libtrove5", "no key could be derived from the password with its scrypt parameters (%1)",
                qt_error_string(derivation)) };
    }
    // XOR with the derived stream turns the encrypted bytes back into plain ones. A wrong password
    // is not noticed here: it gives other bytes, which the checksum in load() then exposes.
    for (size_t i = 0; i < EncryptedBytes; ++i)
        record[KeyOffset + i] ^= stream.data()[i];
    return {};
}
} // namespace

SecretKey::SecretKey()
    : d(std::make_unique<SecretKeyPrivate>())
{
}

// These are defaulted here, not in the header, because destroying the unique_ptr needs the
// complete SecretKeyPrivate, which the header only declares. After a move, d of the source is
// null, so the accessors test it first.
SecretKey::SecretKey(SecretKey &&other) noexcept = default;
SecretKey &SecretKey::operator=(SecretKey &&other) noexcept = default;
SecretKey::~SecretKey() = default;

SecretKey SecretKey::load(const QString &fileName, const PasswordSource &password)
{
    SecretKey key;
    SecretKeyPrivate &read = *key.d;
    read.fileName = fileName;
    // Drops the key buffer along with setting the reason, so a failed load keeps no secret. The
    // reference read stays good when key is moved, since only the pointer to the private object
    // changes hands.
    const auto fail = [&key, &read](const QString &reason) {
        read.error = reason;
        read.key.reset();
        return std::move(key);
    };

    // The text and the record hold the whole key when no password protects it, so both are secure
    // buffers too, wiped when load() returns.
    SecureBuffer text(MaximumFileBytes);
    SecureBuffer record(RecordBytes);
    read.key = std::make_unique<SecureBuffer>(Minisign::SecretKeyBytes);
    if (!text.isValid() || !record.isValid() || !read.key->isValid())
        return fail(qt_error_string(ENOMEM));
    const Result<void> readable = readKeyFile(fileName, text);
    if (!readable)
        return fail(readable.reason());

    const char *base64 = nullptr;
    size_t length = 0;
    size_t decoded = 0;
    // Without an end pointer the decoder fails on characters left over, and it also fails when the
    // output would exceed RecordBytes. The comparison of decoded catches a record that is too
    // short.
    if (!findKeyLine(text, &base64, &length)
        || sodium_base642bin(
               record.data(), RecordBytes, base64, length, nullptr, &decoded, nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || decoded != RecordBytes)
        return fail(i18nd("libtrove5", "it is not a minisign secret key"));
    unsigned char *const bytes = record.data();
    if (std::memcmp(bytes, "Ed", 2) != 0 || std::memcmp(bytes + 2 * AlgorithmBytes, "B2", 2) != 0)
        return fail(i18nd("libtrove5", "it is a key of another algorithm than Ed25519"));

    // The second tag is "Sc" for scrypt or two zero bytes for no password. In the latter case the
    // password source is not called.
    const bool encrypted = std::memcmp(bytes + AlgorithmBytes, "Sc", 2) == 0;
    if (!encrypted && !isZero(bytes + AlgorithmBytes, AlgorithmBytes))
        return fail(i18nd("libtrove5", "its password protection is of a kind that minisign does not know"));
    if (encrypted) {
        const Result<void> decrypted = decrypt(bytes, password);
        if (!decrypted)
            return fail(decrypted.reason());
    }
    unsigned char computed[Minisign::ChecksumBytes];
    checksum(bytes, computed);
    const unsigned char *stored = bytes + KeyOffset + Minisign::KeyIdBytes + Minisign::SecretKeyBytes;
    // minisign leaves the checksum of a key without password empty.
    const bool checked = !encrypted && isZero(stored, Minisign::ChecksumBytes);
    // With a password, a mismatch is put down to the password, as damage to the file would look
    // the same.
    if (!checked && sodium_memcmp(computed, stored, Minisign::ChecksumBytes) != 0)
        return fail(encrypted ? i18nd("libtrove5", "wrong password") : i18nd("libtrove5", "the key is damaged"));

    // Only a key that has passed the checks is copied out. The memcpy() calls do not tell the
    // buffer its size, so setSize() has to follow.
    std::memcpy(read.publicKey.id.data(), bytes + KeyOffset, Minisign::KeyIdBytes);
    unsigned char *const secret = read.key->data();
    std::memcpy(secret, bytes + KeyOffset + Minisign::KeyIdBytes, Minisign::SecretKeyBytes);
    read.key->setSize(Minisign::SecretKeyBytes);
    // An Ed25519 secret key is its seed followed by its public key.
    std::memcpy(read.publicKey.key.data(), secret + 32, Minisign::PublicKeyBytes);
    return key;
}

bool SecretKey::isValid() const
{
    return d && d->error.isEmpty();
}

QString SecretKey::errorString() const
{
    return d ? d->error : QString();
}

QString SecretKey::fileName() const
{
    return d ? d->fileName : QString();
}

QString SecretKey::keyId() const
{
    return isValid() ? Minisign::keyIdText(d->publicKey.id) : QString();
}

PublicKey SecretKey::publicKey() const
{
    // Goes through the text form of a public key, so that the result is built by the same parser
    // as one read from text.
    return isValid() ? PublicKey::fromText(Minisign::formatPublicKey(d->publicKey), QString()) : PublicKey();
}

Minisign::SignatureRecord SecretKeyPrivate::sign(
    const Minisign::Prehash &digest, const QByteArray &trustedComment) const
{
    Minisign::SignatureRecord signature;
    // Without a usable key the record is returned as constructed, so callers check validity first,
    // as signFile() does.
    if (!error.isEmpty() || !key)
        return signature;
    signature.id = publicKey.id;
    signature.trustedComment = trustedComment;
    crypto_sign_detached(signature.signature.data(), nullptr, digest.data(), digest.size(), key->data());
    // The second signature covers the first one followed by the trusted comment, which ties the
    // comment to this file: neither can be exchanged alone. The first signature must therefore
    // exist before this line.
    QByteArray covered(reinterpret_cast<const char *>(signature.signature.data()), Minisign::SignatureBytes);
    covered += trustedComment;
    crypto_sign_detached(signature.commentSignature.data(), nullptr,
        reinterpret_cast<const unsigned char *>(covered.constData()), size_t(covered.size()), key->data());
    return signature;
}

QByteArray SecretKey::signFile(const QString &file, const QByteArray &trustedComment, QString *error) const
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QByteArray();
    };
    // Must come first: d may be null after a move, and the lines below use it unchecked.
    if (!isValid())
        return fail(errorString());
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(qt_error_string(errno));
    // The descriptor stays owned by this method, which closes it before looking at the result, so
    // that a failed read does not leak it.
    const Result<Minisign::Prehash> digest = Minisign::prehashFile(fd);
    ::close(fd);
    if (!digest)
        return fail(digest.reason());
    // Neither signature covers this comment; it only tells a reader which key was used.
    const QByteArray untrustedComment
        = QByteArrayLiteral("signature from trove, key ") + Minisign::keyIdText(d->publicKey.id).toLatin1();
    return Minisign::formatSignature(d->sign(digest.value(), trustedComment), untrustedComment);
}
} // namespace Trove

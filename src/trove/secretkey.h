#pragma once

#include <trove/trove_export.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace Trove
{
class PublicKey;
class SecretKeyPrivate;
class SecureBuffer;

/**
 * A minisign secret key, for signing package archives: the file that
 * "minisign -G" writes, read and, when a password protects it, decrypted with
 * scrypt as minisign does (with the parameters that the file names). The key
 * lives in a SecureBuffer, wiped when the object goes; nothing of it or of the
 * password is ever written anywhere.
 *
 * A signature made with signFile() verifies with "minisign -V" and with
 * PackageSignature::verify(). A SecretKey is moved, not copied.
 */
class TROVE_EXPORT SecretKey
{
public:
    /**
     * Asked only for a key that a password protects: puts the password into
     * password (which holds at most 1024 bytes) and returns true, or returns
     * false with the reason in *error (left empty, the key says that no
     * password was given).
     */
    using PasswordSource = std::function<bool(SecureBuffer &password, QString *error)>;

    /** Reads the key in the file fileName; isValid() tells whether it could. */
    static SecretKey load(const QString &fileName, const PasswordSource &password);

    /** Takes over other's key; other is not valid afterwards. */
    SecretKey(SecretKey &&other) noexcept;
    /** Takes over other's key, wiping this one's. */
    SecretKey &operator=(SecretKey &&other) noexcept;
    /** Wipes the key. */
    ~SecretKey();

    /** Whether the key could be read. */
    bool isValid() const;
    /** Why the key could not be read ("wrong password", ...); empty for a valid key. */
    QString errorString() const;
    /** The file the key was read from. */
    QString fileName() const;
    /** The key id, as minisign prints it: up to 16 upper-case hex digits; empty for a key that is not valid. */
    QString keyId() const;
    /** The public half, which every Ed25519 secret key holds; not valid for a key that is not valid. */
    PublicKey publicKey() const;

    /**
     * The text of a minisign signature file of file (a path, read once from
     * start to end) with trustedComment, as "minisign -S -t" writes it; empty,
     * with the reason in *error when given, for a key that is not valid or a
     * file that cannot be read. See PackageSignature::trustedCommentFor() for
     * the comment of a package archive.
     */
    QByteArray signFile(const QString &file, const QByteArray &trustedComment, QString *error = nullptr) const;

private:
    SecretKey();
    Q_DISABLE_COPY(SecretKey)
    friend class SecretKeyPrivate;
    std::unique_ptr<SecretKeyPrivate> d;
};
} // namespace Trove

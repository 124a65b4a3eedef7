// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include "minisign_p.h"
#include "securebuffer_p.h"

#include <trove/trove_export.h>

#include <QString>

#include <functional>
#include <memory>

namespace Trove
{
/**
 * A minisign secret key, read from its file and, when a password protects it,
 * decrypted with scrypt as minisign does. The key lives in a SecureBuffer,
 * wiped when the object goes; nothing of it or of the password is ever
 * written anywhere.
 */
class TROVE_EXPORT SecretKey
{
public:
    /**
     * Asked only for a key that a password protects: puts the password into
     * password (capacity Minisign::PasswordMaxBytes) and returns true, or
     * returns false with the reason in *error.
     */
    using PasswordSource = std::function<bool(SecureBuffer &password, QString *error)>;

    //! Reads the key in fileName; isValid() tells whether it could.
    static SecretKey load(const QString &fileName, const PasswordSource &password);

    SecretKey(SecretKey &&) noexcept;
    SecretKey &operator=(SecretKey &&) noexcept;
    ~SecretKey();

    bool isValid() const { return m_error.isEmpty(); }
    //! Why the key could not be read ("wrong password", ...).
    QString errorString() const { return m_error; }
    QString fileName() const { return m_fileName; }
    Minisign::KeyId id() const { return m_public.id; }
    //! The public half, which every Ed25519 secret key holds.
    Minisign::PublicKeyRecord publicKey() const { return m_public; }

    //! The signature of a file of this digest with that trusted comment.
    Minisign::SignatureRecord sign(const Minisign::Prehash &digest, const QByteArray &trustedComment) const;

    struct SignedFile
    {
        //! The text of the signature file.
        QByteArray signature;
        //! Why the file could not be signed; empty when it was.
        QString error;
    };
    //! The signature of file, read once, with that trusted comment.
    SignedFile signFile(const QString &file, const QByteArray &trustedComment) const;

private:
    SecretKey() = default;

    QString m_fileName;
    QString m_error;
    Minisign::PublicKeyRecord m_public;
    //! The 64-byte Ed25519 secret key.
    std::unique_ptr<SecureBuffer> m_key;
};
} // namespace Trove

#pragma once

#include <trove/trove_export.h>

#include <QByteArray>
#include <QList>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>

namespace Trove
{
class PublicKeyPrivate;

/**
 * An Ed25519 public key in minisign's format: the file that "minisign -G"
 * writes, a comment line and one line of base64,
 *
 *   untrusted comment: minisign public key 3F1A2B7C9D0E4F56
 *   RWRWTw6dfCsaP8p4bW...
 *
 * Packages signed with the secret key that belongs to it verify with it
 * (see PackageSignature). A key that cannot be read is not valid, and
 * errorString() says why.
 */
class TROVE_EXPORT PublicKey
{
public:
    /** A key that is not valid. */
    PublicKey();
    /** A copy that shares other's data. */
    PublicKey(const PublicKey &other);
    ~PublicKey();
    /** Makes this key share other's data. */
    PublicKey &operator=(const PublicKey &other);
    /** Swaps this key with other; never fails. */
    void swap(PublicKey &other) noexcept { d.swap(other.d); }

    /**
     * Reads the key file fileName: a minisign public key file, or a file
     * holding only the key's base64 line.
     */
    static PublicKey fromFile(const QString &fileName);

    /** The key's base64 line alone, as "minisign -P" takes it. */
    static PublicKey fromBase64(const QByteArray &base64);

    /**
     * The key named by argument, as a user gives one on the command line: the
     * file of that name, or, where no such file exists, the key's base64
     * line.
     */
    static PublicKey fromArgument(const QString &argument);

    /**
     * The directories whose files are the keys trusted by default:
     * "trove/trusted-keys" below the user's configuration directory
     * ($XDG_CONFIG_HOME, ~/.config by default), then below each of the
     * system's ($XDG_CONFIG_DIRS, /etc/xdg by default).
     */
    static QStringList trustedKeyDirectories();

    /**
     * The keys of every file in trustedKeyDirectories(), hidden files aside,
     * in the order of the directories and, within one, of the file names.
     * A file that is no key is left out with a warning.
     */
    static QList<PublicKey> trustedKeys();

    /** Whether the key was read: a key of minisign's Ed25519 kind. */
    bool isValid() const;
    /** Why the key could not be read; empty for a valid key. */
    QString errorString() const;
    /** The file the key was read from; empty for one given as base64. */
    QString fileName() const;
    /** The key id, as minisign prints it: up to 16 upper-case hex digits. */
    QString keyId() const;
    /**
     * The key's base64 line, as fromBase64() and "minisign -P" take it;
     * empty for a key that is not valid.
     */
    QByteArray toBase64() const;

    /** The same key: the same id and the same key bytes. */
    bool operator==(const PublicKey &other) const;
    /** Another key (see operator==()). */
    bool operator!=(const PublicKey &other) const { return !(*this == other); }

private:
    static PublicKey fromText(const QByteArray &text, const QString &fileName);

    friend class PackageSignature;
    friend class SecretKey;
    QSharedDataPointer<PublicKeyPrivate> d;
};

} // namespace Trove

Q_DECLARE_SHARED(Trove::PublicKey)

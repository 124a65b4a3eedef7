// Keys and signatures for the tests of signed packages, made by the real
// minisign (Debian's package of that name) wherever it can make them.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <cstring>

#include <sodium.h>

namespace SigningFixture
{
struct Run
{
    int status = -1;
    QByteArray output;
};

//! minisign with arguments, input on its standard input (where it reads a
//! password when that is no terminal); output holds both of its channels.
inline Run minisign(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("minisign"), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    // A protected key costs minisign seconds of scrypt.
    if (!process.waitForFinished(120000))
        return run;
    run.output = process.readAll();
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

struct KeyPair
{
    QString publicKey;
    QString secretKey;
    //! As minisign prints it in the public key's comment.
    QString keyId;
};

inline QString keyIdOf(const QString &publicKeyFile)
{
    QFile file(publicKeyFile);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray comment = file.readLine().trimmed();
    return QString::fromLatin1(comment.mid(comment.lastIndexOf(' ') + 1));
}

/**
 * A key pair made by "minisign -G" as dir/name.pub and dir/name.key; without
 * a password (-W) unless one is given, which costs seconds of scrypt at
 * minisign's settings.
 */
inline KeyPair generateKeyPair(const QString &dir, const QString &name, const QByteArray &password = QByteArray())
{
    KeyPair pair { dir + QLatin1Char('/') + name + QStringLiteral(".pub"),
        dir + QLatin1Char('/') + name + QStringLiteral(".key"), QString() };
    QStringList arguments { QStringLiteral("-G"), QStringLiteral("-f"), QStringLiteral("-p"), pair.publicKey,
        QStringLiteral("-s"), pair.secretKey };
    if (password.isEmpty())
        arguments << QStringLiteral("-W");
    const Run run = minisign(arguments, password.isEmpty() ? QByteArray() : password + '\n' + password + '\n');
    if (run.status != 0) {
        qWarning() << "minisign -G failed:" << run.output;
        return KeyPair();
    }
    pair.keyId = keyIdOf(pair.publicKey);
    return pair;
}

//! "minisign -S" of file with the trusted comment, into signature (empty:
//! file.minisig); more goes on the command line as it is.
inline Run minisignSign(const KeyPair &key, const QString &file, const QString &trustedComment,
    const QString &signature = QString(), const QByteArray &password = QByteArray(),
    const QStringList &more = QStringList())
{
    QStringList arguments { QStringLiteral("-S"), QStringLiteral("-s"), key.secretKey, QStringLiteral("-m"), file,
        QStringLiteral("-t"), trustedComment };
    if (!signature.isEmpty())
        arguments << QStringLiteral("-x") << signature;
    return minisign(arguments + more, password.isEmpty() ? QByteArray() : password + '\n');
}

//! "minisign -V" of file and its signature (empty: file.minisig) with the key.
inline Run minisignVerify(const KeyPair &key, const QString &file, const QString &signature = QString())
{
    QStringList arguments { QStringLiteral("-V"), QStringLiteral("-p"), key.publicKey, QStringLiteral("-m"), file };
    if (!signature.isEmpty())
        arguments << QStringLiteral("-x") << signature;
    return minisign(arguments);
}

/**
 * Writes into protectedKey the secret key of plainKey (one without password)
 * protected by password as minisign protects it, but with scrypt's lowest
 * costs, so that a test can read it in milliseconds rather than the seconds
 * that minisign's own settings take.
 */
inline bool protectKey(const QString &plainKey, const QString &protectedKey, const QByteArray &password)
{
    if (sodium_init() < 0)
        return false;
    QFile in(plainKey);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    in.readLine(); // the comment
    QByteArray record = QByteArray::fromBase64(in.readLine().trimmed());
    if (record.size() != 158)
        return false;
    auto *bytes = reinterpret_cast<unsigned char *>(record.data());
    std::memcpy(bytes + 2, "Sc", 2);
    randombytes_buf(bytes + 6, 32);
    const quint64 ops = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_MIN;
    const quint64 mem = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_MIN;
    for (int i = 0; i < 8; ++i) {
        bytes[38 + i] = (ops >> (8 * i)) & 0xff;
        bytes[46 + i] = (mem >> (8 * i)) & 0xff;
    }
    // The checksum of "Ed", the key id and the secret key, as minisign takes it.
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, bytes, 2);
    crypto_generichash_update(&state, bytes + 54, 8 + 64);
    crypto_generichash_final(&state, bytes + 126, 32);
    unsigned char stream[104];
    if (crypto_pwhash_scryptsalsa208sha256(
            stream, sizeof stream, password.constData(), size_t(password.size()), bytes + 6, ops, mem)
        != 0)
        return false;
    for (size_t i = 0; i < sizeof stream; ++i)
        bytes[54 + i] ^= stream[i];
    QFile out(protectedKey);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && out.write(QByteArrayLiteral("untrusted comment: minisign encrypted secret key\n") + record.toBase64() + '\n')
        > 0;
}

//! Flips one bit of the byte of file at offset (from the end where negative).
inline bool flipByte(const QString &file, qint64 offset)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const qint64 at = offset < 0 ? f.size() + offset : offset;
    if (!f.seek(at))
        return false;
    char byte = 0;
    if (!f.getChar(&byte) || !f.seek(at))
        return false;
    return f.putChar(char(byte ^ 0x01));
}
} // namespace SigningFixture

#include "packagedigest_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

#include <nettle/sha1.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// The target of a symbolic link as written in it; QFileInfo only offers the
// resolved absolute path, which differs between a directory and its extracted
// archive.
QByteArray symLinkText(const QString &link)
{
    const QByteArray encoded = QFile::encodeName(link);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
    return size < 0 ? QByteArray() : target.left(int(size));
}
// SHA-1, the digest the tool prints, through nettle, which takes the
// processor's SHA instructions where it has them: on such a machine three
// times as fast as QCryptographicHash, which made hashing a package slower
// than sha1sum of its bytes. Every other algorithm through Qt.
class Digest
{
public:
    explicit Digest(QCryptographicHash::Algorithm algorithm)
        : m_qt(algorithm)
        , m_useNettle(algorithm == QCryptographicHash::Sha1)
    {
        sha1_init(&m_sha1);
    }

    void addData(const char *data, int size)
    {
        if (m_useNettle)
            sha1_update(&m_sha1, size_t(size), reinterpret_cast<const uint8_t *>(data));
        else
            m_qt.addData(QByteArray::fromRawData(data, size));
    }
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }

    QByteArray result()
    {
        if (!m_useNettle)
            return m_qt.result();
        QByteArray digest(SHA1_DIGEST_SIZE, Qt::Uninitialized);
        sha1_digest(&m_sha1, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
        return digest;
    }

private:
    QCryptographicHash m_qt;
    const bool m_useNettle;
    sha1_ctx m_sha1;
};
} // namespace

// The input of the digest is defined where Package::cryptographicHash() is declared.
Result<QByteArray> packageDigest(const QString &directory, QCryptographicHash::Algorithm algorithm)
{
    const QString root = directory;
    QList<QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink() || info.isFile())
            entries.append(info.filePath().mid(root.size()).toUtf8());
    }
    std::sort(entries.begin(), entries.end());

    Digest hash(algorithm);
    const char nul = '\0';
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (const QByteArray &relativePath : qAsConst(entries)) {
        const QString filePath = root + QString::fromUtf8(relativePath);
        const QFileInfo info(filePath);
        hash.addData(relativePath);
        hash.addData(&nul, 1);
        if (info.isSymLink()) {
            hash.addData("link", 4);
            hash.addData(&nul, 1);
            hash.addData(symLinkText(filePath));
            hash.addData(&nul, 1);
            continue;
        }
        QFile file(filePath);
        const auto unreadable = [&filePath, &file] {
            return Failure { int(file.error()),
                QStringLiteral("Could not read %1 to hash the package: %2").arg(filePath, file.errorString()) };
        };
        if (!file.open(QIODevice::ReadOnly))
            return unreadable();
        hash.addData(QByteArray::number(file.size()));
        hash.addData(&nul, 1);
        qint64 read;
        while ((read = file.read(buffer.data(), buffer.size())) > 0)
            hash.addData(buffer.constData(), int(read));
        if (read < 0)
            return unreadable();
    }
    return hash.result().toHex();
}
} // namespace Trove

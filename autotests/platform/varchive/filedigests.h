// Whether the digests that a writer took as it wrote are those of the files
// it left, for the tests of the extraction and the tree writer.
#pragma once

#include <varchive/vfiledigest.h>

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <sys/stat.h>

namespace FileDigests
{
/**
 * Empty when digests hold exactly one digest for each regular file below
 * root (hard links sharing their file's), matched by device, inode and size,
 * and each is the SHA-256 of what the file holds; else what differs.
 */
inline QString compare(const QString &root, const VFileDigests &digests)
{
    QMap<QPair<quint64, quint64>, VFileDigest> byIdentity;
    for (const VFileDigest &digest : digests) {
        if (byIdentity.contains({ digest.device, digest.inode }))
            return QStringLiteral("two digests of inode %1").arg(digest.inode);
        byIdentity.insert({ digest.device, digest.inode }, digest);
    }
    QSet<QPair<quint64, quint64>> matched;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const auto found = byIdentity.constFind({ quint64(info.st_dev), quint64(info.st_ino) });
        if (found == byIdentity.constEnd())
            return QStringLiteral("no digest of %1").arg(path);
        if (found->size != qint64(info.st_size))
            return QStringLiteral("%1 has %2 bytes, its digest %3").arg(path).arg(info.st_size).arg(found->size);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("%1 cannot be read").arg(path);
        const QByteArray expected = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
        const QByteArray taken(reinterpret_cast<const char *>(found->sha256.data()), int(found->sha256.size()));
        if (taken != expected)
            return QStringLiteral("the digest of %1 is %2, not %3")
                .arg(path, QString::fromLatin1(taken.toHex()), QString::fromLatin1(expected.toHex()));
        matched.insert({ quint64(info.st_dev), quint64(info.st_ino) });
    }
    if (matched.size() != byIdentity.size())
        return QStringLiteral("%1 digests of files that are not there").arg(byIdentity.size() - matched.size());
    return QString();
}
} // namespace FileDigests

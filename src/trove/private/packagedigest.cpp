#include "packagedigest_p.h"

#include "trove_debug_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>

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
} // namespace

// The input of the digest is defined where Package::cryptographicHash() is declared.
QByteArray packageDigest(const QString &directory, QCryptographicHash::Algorithm algorithm)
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

    QCryptographicHash hash(algorithm);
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
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(TROVE_LOG) << "Could not read" << filePath << "to hash the package:" << file.errorString();
            return QByteArray();
        }
        hash.addData(QByteArray::number(file.size()));
        hash.addData(&nul, 1);
        qint64 read;
        while ((read = file.read(buffer.data(), buffer.size())) > 0)
            hash.addData(buffer.constData(), int(read));
        if (read < 0) {
            qCWarning(TROVE_LOG) << "Could not read" << filePath << "to hash the package:" << file.errorString();
            return QByteArray();
        }
    }
    return hash.result().toHex();
}
} // namespace Trove

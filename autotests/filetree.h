// What a directory tree holds, for tests that compare an extracted or
// installed tree with the one it came from.
#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <unistd.h>

namespace FileTree
{
//! The text of a symbolic link, byte for byte as it is written.
inline QByteArray linkText(const QString &link)
{
    char text[4096];
    const ssize_t size = ::readlink(QFile::encodeName(link).constData(), text, sizeof text);
    return size < 0 ? QByteArray() : QByteArray(text, int(size));
}

//! Every entry below root, hidden ones included, by relative path: its type,
//! the content's digest and the executable bit of a file, the text of a link.
//! Empty when a file cannot be read.
inline QMap<QString, QString> describeTree(const QString &root)
{
    QMap<QString, QString> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString description;
        if (info.isSymLink()) {
            description = QStringLiteral("link to ") + QFile::decodeName(linkText(path));
        } else if (info.isDir()) {
            description = QStringLiteral("directory");
        } else {
            QFile content(path);
            if (!content.open(QIODevice::ReadOnly)) {
                return {};
            }
            QCryptographicHash hash(QCryptographicHash::Sha1);
            hash.addData(&content);
            description = QStringLiteral("file %1 %2")
                              .arg(QString::fromLatin1(hash.result().toHex()),
                                  info.isExecutable() ? QStringLiteral("executable") : QStringLiteral("plain"));
        }
        tree.insert(QDir(root).relativeFilePath(path), description);
    }
    return tree;
}
//! A digest of the files below directory, by path and content, leaving out
//! an installed package's record (it names the moment of its install, not
//! what a package compares by); empty when there is no tree.
inline QByteArray treeDigest(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        return QByteArray();
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next().mid(directory.size());
        if (file != QLatin1String("/.trove-record.json"))
            files.append(file);
    }
    std::sort(files.begin(), files.end());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &file : qAsConst(files)) {
        hash.addData(file.toUtf8());
        QFile content(directory + file);
        if (content.open(QIODevice::ReadOnly))
            hash.addData(content.readAll());
    }
    return hash.result().toHex();
}
} // namespace FileTree

// Package trees and archives for the installation tests, made by the real archivers.
#pragma once

#include "packagefixture.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace InstallFixtures
{
inline QByteArray metadataJson(const QString &id, const QString &version = QStringLiteral("1.1"),
    const QStringList &types = { QStringLiteral("Trove/Generic") }, const QStringList &dependencies = {})
{
    QJsonObject plugin { { QStringLiteral("Id"), id }, { QStringLiteral("Version"), version },
        { QStringLiteral("Name"), QStringLiteral("Test package") } };
    plugin.insert(QStringLiteral("ServiceTypes"), QJsonArray::fromStringList(types));
    QJsonObject root { { QStringLiteral("VPlugin"), plugin } };
    if (!dependencies.isEmpty()) {
        root.insert(QStringLiteral("X-Trove-Dependencies"), QJsonArray::fromStringList(dependencies));
    }
    return QJsonDocument(root).toJson();
}

using PackageFixture::readFile;
using PackageFixture::run;
using PackageFixture::strings;
using PackageFixture::writeFile;

//! The files a package fixture holds besides its metadata, hidden ones first.
inline QStringList hiddenFiles()
{
    return { QStringLiteral(".hidden-file"), QStringLiteral(".git/config"), QStringLiteral("contents/.cache/blob") };
}
inline QStringList packageFiles()
{
    return { QStringLiteral("contents/ui/main.qml"), QStringLiteral("contents/images/image-1.svg") };
}

//! A package directory with metadata.json (if given), the package files and hidden files.
inline bool writePackage(const QString &dir, const QByteArray &metadata)
{
    PackageFixture::PackageFiles files;
    for (const QString &file : packageFiles() + hiddenFiles())
        files.append({ file, file.toUtf8() });
    return PackageFixture::writePackage(dir, metadata, files);
}

//! The relative paths of every entry below dir, hidden ones included, sorted.
inline QStringList treeOf(const QString &dir)
{
    QStringList entries;
    QDirIterator it(
        dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries << QDir(dir).relativeFilePath(it.next());
    }
    entries.sort();
    return entries;
}

/**
 * Packs the entries of dir into archive with the real tool for its kind: "zip",
 * "tar", "tar.gz", "tar.bz2", "tar.xz" or "tar.lzma". With singleFolder the
 * archive holds dir itself as its one top folder.
 */
inline bool makeArchive(const QString &kind, const QString &dir, const QString &archive, bool singleFolder)
{
    const QFileInfo info(dir);
    const QString workingDir = singleFolder ? info.path() : dir;
    const QStringList names = singleFolder
        ? QStringList { info.fileName() }
        : QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (kind == QLatin1String("zip")) {
        return run(QStringLiteral("zip"), QStringList { QStringLiteral("-qry"), archive } + names, workingDir);
    }
    static const QHash<QString, QString> compression { { QStringLiteral("tar"), QString() },
        { QStringLiteral("tar.gz"), QStringLiteral("--gzip") },
        { QStringLiteral("tar.bz2"), QStringLiteral("--bzip2") }, { QStringLiteral("tar.xz"), QStringLiteral("--xz") },
        { QStringLiteral("tar.lzma"), QStringLiteral("--lzma") } };
    QStringList arguments { QStringLiteral("-cf"), archive };
    if (!compression.value(kind).isEmpty()) {
        arguments << compression.value(kind);
    }
    return run(QStringLiteral("tar"), arguments + names, workingDir);
}

//! The hidden working entries (".trove-*") left in a package root.
inline QStringList leftovers(const QString &root)
{
    return QDir(root).entryList({ QStringLiteral(".trove-*") }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace InstallFixtures

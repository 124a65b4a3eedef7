// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/packagerecord.h>

#include <QSharedData>

namespace Trove
{
class PackageRecordPrivate : public QSharedData
{
public:
    //! A record that read() or scan() could not make, and why.
    static PackageRecord failure(const QString &error);

    //! Whether entries are in byte order of their paths, each path once.
    static bool isSortedAndUnique(const QVector<PackageRecordEntry> &entries);

    bool valid = false;
    QString error;
    QString pluginId;
    QString version;
    QString packageType;
    QDateTime installTime;
    PackageRecord::Source source = PackageRecord::Source::Unknown;
    QString sourceFile;
    QByteArray sourceDigest;
    QString signerKeyId;
    QByteArray signerKey;
    QVector<PackageRecordEntry> entries;
};
} // namespace Trove

/*
 * Builds JSON values from package records without changing them or reporting errors. An entry
 * starts as the object made for its path and then gains its kind, mode and the fields particular
 * to that kind. Paths and link targets share one byte encoder, so a reader handles both alike.
 */
#include "recordjson.h"

#include <qtcompat_p.h>

#include <QString>

namespace Trove::RecordJson
{
namespace
{
// Exactly one of the two keys is written, so readers must check for both. A target holding the
// single byte 0xFF, for instance, becomes "targetBase64": "/w==".
void insertBytes(QJsonObject &object, const QString &key, const QByteArray &bytes)
{
    if (QtCompat::isValidUtf8(bytes.constData()))
        object.insert(key, QString::fromUtf8(bytes));
    else
        object.insert(key + QStringLiteral("Base64"), QString::fromLatin1(bytes.toBase64()));
}

QString kindName(PackageRecordEntry::Kind kind)
{
    switch (kind) {
    case PackageRecordEntry::Kind::Directory:
        return QStringLiteral("directory");
    case PackageRecordEntry::Kind::File:
        return QStringLiteral("file");
    case PackageRecordEntry::Kind::SymLink:
        return QStringLiteral("link");
    case PackageRecordEntry::Kind::Other:
        break;
    }
    return QStringLiteral("other");
}
} // namespace

QJsonObject path(const QByteArray &path)
{
    QJsonObject object;
    insertBytes(object, QStringLiteral("path"), path);
    return object;
}

QJsonObject entry(const PackageRecordEntry &entry)
{
    QJsonObject object = path(entry.path);
    object.insert(QStringLiteral("kind"), kindName(entry.kind));
    // Octal text padded to four digits, since JSON has no octal numbers: decimal 420 gives "0644".
    object.insert(QStringLiteral("mode"), QString::asprintf("%04o", entry.mode));
    if (entry.kind == PackageRecordEntry::Kind::File) {
        // JSON numbers are doubles here, exact for sizes up to 2^53 bytes.
        object.insert(QStringLiteral("size"), double(entry.size));
        object.insert(QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex()));
    } else if (entry.kind == PackageRecordEntry::Kind::SymLink) {
        insertBytes(object, QStringLiteral("target"), entry.linkTarget);
    }
    return object;
}

// Only an archive carries a digest; a directory gets no "sha256" key at all, rather than an empty
// one.
QJsonValue source(const PackageRecord &record)
{
    switch (record.source()) {
    case PackageRecord::Source::Archive:
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("archive") },
            { QStringLiteral("file"), record.sourceFile() },
            { QStringLiteral("sha256"), QString::fromLatin1(record.sourceDigest().toHex()) } };
    case PackageRecord::Source::Directory:
        return QJsonObject { { QStringLiteral("kind"), QStringLiteral("directory") },
            { QStringLiteral("file"), record.sourceFile() } };
    case PackageRecord::Source::Unknown:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}
} // namespace Trove::RecordJson

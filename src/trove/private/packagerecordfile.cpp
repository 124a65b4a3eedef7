#include "packagerecordfile_p.h"

#include "packagerecord_p.h"

#include <qtcompat_p.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
//! The format this reader knows and this writer writes.
constexpr int RecordFormat = 1;

//! A record of a million files is about 150 MB; the bound only stops a reader
//! from taking in whatever was put there by hand.
constexpr qint64 MaximumRecordBytes = qint64(1) << 30;

const QString s_format = QStringLiteral("format");
const QString s_id = QStringLiteral("id");
const QString s_version = QStringLiteral("version");
const QString s_type = QStringLiteral("type");
const QString s_installed = QStringLiteral("installed");
const QString s_source = QStringLiteral("source");
const QString s_sourceFile = QStringLiteral("sourceFile");
const QString s_sourceSha256 = QStringLiteral("sourceSha256");
const QString s_signer = QStringLiteral("signer");
const QString s_signerKey = QStringLiteral("signerKey");
const QString s_entries = QStringLiteral("entries");
const QString s_path = QStringLiteral("path");
const QString s_pathBase64 = QStringLiteral("pathBase64");
const QString s_kind = QStringLiteral("kind");
const QString s_mode = QStringLiteral("mode");
const QString s_size = QStringLiteral("size");
const QString s_sha256 = QStringLiteral("sha256");
const QString s_target = QStringLiteral("target");
const QString s_targetBase64 = QStringLiteral("targetBase64");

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

bool kindFromName(const QString &name, PackageRecordEntry::Kind *kind)
{
    for (const auto candidate :
        { PackageRecordEntry::Kind::Directory, PackageRecordEntry::Kind::File, PackageRecordEntry::Kind::SymLink }) {
        if (name == kindName(candidate)) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

// Bytes as a JSON string where they are UTF-8, under a key of their own as
// base64 otherwise: names on Linux are bytes, JSON strings are text.
void insertBytes(QJsonObject &object, const QString &key, const QString &base64Key, const QByteArray &bytes)
{
    if (QtCompat::isValidUtf8(bytes.constData())) {
        object.insert(key, QString::fromUtf8(bytes));
    } else {
        object.insert(base64Key, QString::fromLatin1(bytes.toBase64()));
    }
}

bool readBytes(const QJsonObject &object, const QString &key, const QString &base64Key, QByteArray *bytes)
{
    const QJsonValue text = object.value(key);
    if (text.isString()) {
        *bytes = text.toString().toUtf8();
        return true;
    }
    const QJsonValue base64 = object.value(base64Key);
    if (!base64.isString()) {
        return false;
    }
    const auto decoded
        = QByteArray::fromBase64Encoding(base64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    *bytes = decoded.decoded;
    return bool(decoded);
}

// A digest as lower-case hex, or its 32 bytes from that.
bool readDigest(const QJsonValue &value, QByteArray *digest)
{
    const QByteArray hex = value.toString().toLatin1();
    if (hex.size() != 2 * 32) {
        return false;
    }
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    *digest = QByteArray::fromHex(hex);
    return true;
}

// A record names entries below its package only: a path that climbs out of
// it, or is absolute, would make a verification read files elsewhere.
bool isPathBelow(const QByteArray &path)
{
    if (path.isEmpty() || path.contains('\0')) {
        return false;
    }
    for (const QByteArray &element : path.split('/')) {
        if (element.isEmpty() || element == "." || element == "..") {
            return false;
        }
    }
    return true;
}

QJsonObject entryObject(const PackageRecordEntry &entry)
{
    QJsonObject object;
    insertBytes(object, s_path, s_pathBase64, entry.path);
    object.insert(s_kind, kindName(entry.kind));
    object.insert(s_mode, QString::asprintf("%04o", entry.mode));
    if (entry.kind == PackageRecordEntry::Kind::File) {
        object.insert(s_size, double(entry.size));
        object.insert(s_sha256, QString::fromLatin1(entry.sha256.toHex()));
    } else if (entry.kind == PackageRecordEntry::Kind::SymLink) {
        insertBytes(object, s_target, s_targetBase64, entry.linkTarget);
    }
    return object;
}

bool readEntry(const QJsonValue &value, PackageRecordEntry *entry)
{
    const QJsonObject object = value.toObject();
    bool modeOk = false;
    entry->mode = object.value(s_mode).toString().toUInt(&modeOk, 8);
    if (!readBytes(object, s_path, s_pathBase64, &entry->path) || !isPathBelow(entry->path)
        || !kindFromName(object.value(s_kind).toString(), &entry->kind) || !modeOk || entry->mode > 07777) {
        return false;
    }
    if (entry->kind == PackageRecordEntry::Kind::File) {
        const QJsonValue size = object.value(s_size);
        entry->size = qint64(size.toDouble(-1));
        return size.isDouble() && entry->size >= 0 && readDigest(object.value(s_sha256), &entry->sha256);
    }
    if (entry->kind == PackageRecordEntry::Kind::SymLink) {
        return readBytes(object, s_target, s_targetBase64, &entry->linkTarget) && !entry->linkTarget.isEmpty();
    }
    return true;
}

PackageRecord damaged(const QString &why)
{
    return PackageRecordPrivate::failure(why);
}
} // namespace

QByteArray encodePackageRecord(const PackageRecord &record)
{
    QJsonObject object { { s_format, RecordFormat }, { s_id, record.pluginId() }, { s_version, record.version() },
        { s_type, record.packageType() }, { s_installed, record.installTime().toUTC().toString(Qt::ISODate) } };
    if (record.source() != PackageRecord::Source::Unknown) {
        object.insert(s_source,
            record.source() == PackageRecord::Source::Archive ? QStringLiteral("archive")
                                                              : QStringLiteral("directory"));
        object.insert(s_sourceFile, record.sourceFile());
    }
    if (record.source() == PackageRecord::Source::Archive) {
        object.insert(s_sourceSha256, QString::fromLatin1(record.sourceDigest().toHex()));
    }
    if (!record.signerKeyId().isEmpty()) {
        object.insert(s_signer, record.signerKeyId());
        object.insert(s_signerKey, QString::fromLatin1(record.signerKey()));
    }
    QJsonArray entries;
    for (const PackageRecordEntry &entry : record.entries()) {
        entries.append(entryObject(entry));
    }
    object.insert(s_entries, entries);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

PackageRecord decodePackageRecord(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isObject()) {
        return damaged(i18nd("libtrove5", "it holds no JSON object"));
    }
    const QJsonObject object = document.object();
    const int format = object.value(s_format).toInt(0);
    if (format > RecordFormat) {
        return damaged(i18nd("libtrove5", "it has the format %1, which only a newer trove reads", format));
    }
    const QString id = object.value(s_id).toString();
    if (format < 1 || id.isEmpty()) {
        return damaged(i18nd("libtrove5", "it names no package"));
    }

    PackageRecord record;
    record.setPluginId(id);
    record.setVersion(object.value(s_version).toString());
    record.setPackageType(object.value(s_type).toString());
    record.setInstallTime(QDateTime::fromString(object.value(s_installed).toString(), Qt::ISODate));
    const QString source = object.value(s_source).toString();
    QByteArray sourceDigest;
    if (source == QLatin1String("archive") && readDigest(object.value(s_sourceSha256), &sourceDigest)) {
        record.setSource(PackageRecord::Source::Archive, object.value(s_sourceFile).toString(), sourceDigest);
    } else if (source == QLatin1String("directory")) {
        record.setSource(PackageRecord::Source::Directory, object.value(s_sourceFile).toString());
    }
    record.setSigner(object.value(s_signer).toString(), object.value(s_signerKey).toString().toLatin1());

    const QJsonArray stored = object.value(s_entries).toArray();
    QVector<PackageRecordEntry> entries(stored.size());
    for (int i = 0; i < stored.size(); ++i) {
        if (!readEntry(stored.at(i), &entries[i])) {
            return damaged(i18nd("libtrove5", "its entry %1 is not valid", i + 1));
        }
    }
    record.setEntries(entries);
    if (!PackageRecordPrivate::isSortedAndUnique(record.entries())) {
        return damaged(i18nd("libtrove5", "it names an entry twice"));
    }
    return record;
}

PackageRecord readPackageRecord(const QString &packageDirectory)
{
    const QString path = packageDirectory + QLatin1Char('/') + PackageRecord::fileName();
    const auto unreadable = [&path](int error) {
        return PackageRecordPrivate::failure(withReason(
            i18nd("libtrove5", "Could not read the record %1", path), FileSystemResult::failure(error).reason()));
    };
    // Never through a link: the record is a file of the package's own.
    // O_NONBLOCK: a FIFO in its place must not hang the reader.
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // No record, or no package: installed before records existed, or gone.
        return errno == ENOENT || errno == ENOTDIR ? PackageRecord() : unreadable(errno);
    }
    struct stat info;
    int statError = 0;
    if (::fstat(fd, &info) != 0) {
        statError = errno;
    } else if (!S_ISREG(info.st_mode)) {
        statError = EINVAL;
    } else if (info.st_size > MaximumRecordBytes) {
        statError = EFBIG;
    }
    if (statError != 0) {
        ::close(fd);
        return unreadable(statError);
    }
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            ::close(fd);
            return unreadable(error);
        }
        done += got;
    }
    ::close(fd);
    const PackageRecord record = decodePackageRecord(bytes);
    if (!record.isValid()) {
        return PackageRecordPrivate::failure(
            i18nd("libtrove5", "The record %1 is damaged: %2", path, record.errorString()));
    }
    return record;
}

FileSystemResult writePackageRecord(const PackageRecord &record, const QString &packageDirectory)
{
    const QByteArray bytes = encodePackageRecord(record);
    const QByteArray path = QFile::encodeName(packageDirectory + QLatin1Char('/') + PackageRecord::fileName());
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FileSystemResult::fromErrno();
    }
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            const FileSystemResult failed = FileSystemResult::fromErrno();
            ::close(fd);
            ::unlink(path.constData());
            return failed;
        }
        written += put;
    }
    // A full disk may show only when the file is closed.
    if (::close(fd) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        ::unlink(path.constData());
        return failed;
    }
    return FileSystemResult::made(QFile::decodeName(path));
}
} // namespace Trove

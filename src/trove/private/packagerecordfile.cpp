/*
 * Turns a package record into one JSON object and back, and stores it as a file in the package
 * directory. Encoding streams: the header members come first, then the entries, gathered in a
 * buffer that goes to a callback whenever it is full; writing to disk and building a byte array
 * are two such callbacks. Reading runs the other way: the file is opened and checked, read whole,
 * parsed, and each entry is validated before a record is returned. The helpers come in pairs, an
 * append function and its reader, which must agree on keys and spelling. Failures come back as
 * results or as records carrying a reason.
 */
#include "packagerecordfile_p.h"

#include "packagerecord_p.h"

#include <qtcompat_p.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <charconv>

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

// The keys as the decoder looks them up. The encoder spells the same names as plain literals, so a
// key that changes here must change there too, or the member reads back as missing.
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
// Stands in for "path" when the name is not UTF-8; an entry written by the encoder has one of the
// two, not both.
const QString s_pathBase64 = QStringLiteral("pathBase64");
const QString s_kind = QStringLiteral("kind");
const QString s_mode = QStringLiteral("mode");
const QString s_size = QStringLiteral("size");
const QString s_sha256 = QStringLiteral("sha256");
const QString s_target = QStringLiteral("target");
const QString s_targetBase64 = QStringLiteral("targetBase64");

// These words are part of the file format: kindFromName() compares against them, so a changed word
// makes existing records unreadable.
const char *kindName(PackageRecordEntry::Kind kind)
{
    switch (kind) {
    case PackageRecordEntry::Kind::Directory:
        return "directory";
    case PackageRecordEntry::Kind::File:
        return "file";
    case PackageRecordEntry::Kind::SymLink:
        return "link";
    case PackageRecordEntry::Kind::Other:
        break;
    }
    return "other";
}

// Tries each kind that may be read and compares with kindName(), so that the spelling lives in one
// place. "other" is not among the candidates: an entry of that kind is refused, like an unknown
// word, and *kind is left as it was.
bool kindFromName(const QString &name, PackageRecordEntry::Kind *kind)
{
    for (const auto candidate :
        { PackageRecordEntry::Kind::Directory, PackageRecordEntry::Kind::File, PackageRecordEntry::Kind::SymLink }) {
        if (name == QLatin1String(kindName(candidate))) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

bool readBytes(const QJsonObject &object, const QString &key, const QString &base64Key, QByteArray *bytes)
{
    // The text form wins where both keys are present; base64 is looked at only when the first key
    // is absent or is no string.
    const QJsonValue text = object.value(key);
    if (text.isString()) {
        *bytes = text.toString().toUtf8();
        return true;
    }
    const QJsonValue base64 = object.value(base64Key);
    if (!base64.isString()) {
        return false;
    }
    // The flag makes a stray character an error. Without it the decoder skips such characters and
    // yields bytes that the record never named.
    const auto decoded
        = QByteArray::fromBase64Encoding(base64.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    *bytes = decoded.decoded;
    return bool(decoded);
}

// A digest as lower-case hex, or its 32 bytes from that.
bool readDigest(const QJsonValue &value, QByteArray *digest)
{
    // Exactly 64 characters are required; a missing or non-string value gives an empty string and
    // fails here.
    const QByteArray hex = value.toString().toLatin1();
    if (hex.size() != 2 * 32) {
        return false;
    }
    // Checked before decoding because fromHex() skips characters that are not hex digits and would
    // return a shorter digest. Upper-case digits are refused as well.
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
    // A NUL would end the path early in a system call, so the file opened would not be the one
    // named.
    if (path.isEmpty() || path.contains('\0')) {
        return false;
    }
    // An empty element covers three cases at once: "/a" (absolute), "a/" (trailing slash) and
    // "a//b". "a/../b" is refused too, although it stays inside the package.
    for (const QByteArray &element : path.split('/')) {
        if (element.isEmpty() || element == "." || element == "..") {
            return false;
        }
    }
    return true;
}

// JSON is written by hand rather than through QJsonObject: for a package of
// 100,000 files that took 0.4 s, most of an install's own time. The bytes
// are the same as QJsonDocument's compact form would be, but for the order of
// the keys.
void appendString(QByteArray &out, const QByteArray &utf8)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // The runs between the characters to escape are appended whole: most
    // strings are one run, and a byte at a time was most of the encoding.
    const char *run = utf8.constData();
    const char *const end = run + utf8.size();
    // For the three bytes a"b the loop stops at the quote, appends the run "a", then \", and
    // starts the next run at b. The append after the loop writes that last run.
    for (const char *c = run; c != end; ++c) {
        // Unsigned, since a plain char may be negative from 0x80 up and would then pass for a
        // control character. Such bytes belong to UTF-8 sequences and are copied as they are.
        const auto byte = static_cast<unsigned char>(*c);
        if (*c != '"' && *c != '\\' && byte >= 0x20)
            continue;
        out.append(run, int(c - run));
        run = c + 1;
        if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += '\\';
            out += *c;
        }
    }
    out.append(run, int(end - run));
    out += '"';
}

// The key is copied without escaping, so it must be a literal that holds no quote, backslash or
// control character.
void appendKey(QByteArray &out, const char *key)
{
    out += '"';
    out += key;
    out += "\":";
}

// Ends with a comma, so another member has to follow. "entries" comes last in the record and is
// not written through this function.
void appendMember(QByteArray &out, const char *key, const QString &value)
{
    appendKey(out, key);
    appendString(out, value.toUtf8());
    out += ',';
}

// Bytes as a JSON string where they are UTF-8, under a key of their own as
// base64 otherwise: names on Linux are bytes, JSON strings are text.
void appendBytes(QByteArray &out, const char *key, const char *base64Key, const QByteArray &bytes)
{
    // Most names are ASCII, which needs no decoder.
    const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return (c & 0x80) == 0; });
    if (ascii || QtCompat::isValidUtf8(bytes.constData())) {
        appendKey(out, key);
        appendString(out, bytes);
    } else {
        appendKey(out, base64Key);
        appendString(out, bytes.toBase64());
    }
}

void appendDecimal(QByteArray &out, qint64 value)
{
    // Room for the longest value: 19 digits and a sign. to_chars() writes no terminating NUL,
    // hence the explicit length below.
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, int(written.ptr - digits));
}

void appendEntry(QByteArray &out, const PackageRecordEntry &entry)
{
    static const char hex[] = "0123456789abcdef";
    out += '{';
    appendBytes(out, "path", "pathBase64", entry.path);
    out += ",\"kind\":\"";
    out += kindName(entry.kind);
    // Formatted by hand, as "%04o" and "%lld" would: snprintf() was a tenth
    // of the encoding.
    out += "\",\"mode\":\"";
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type. 0100755 is masked to 0755 and written as the digits 0, 7, 5, 5; the array's last
    // character is the closing quote.
    const uint mode = entry.mode & 07777;
    const char octal[] = { char('0' + ((mode >> 9) & 7)), char('0' + ((mode >> 6) & 7)), char('0' + ((mode >> 3) & 7)),
        char('0' + (mode & 7)), '"' };
    out.append(octal, int(sizeof octal));
    if (entry.kind == PackageRecordEntry::Kind::File) {
        out += ",\"size\":";
        appendDecimal(out, entry.size);
        out += ",\"sha256\":\"";
        // A digest of up to 32 bytes fits the 64-character buffer on the stack; a longer one takes
        // the slower path rather than overrun it.
        if (entry.sha256.size() <= 32) {
            char digest[2 * 32];
            int length = 0;
            for (const char c : entry.sha256) {
                // The mask is needed after the shift as well: a negative char shifts in sign bits,
                // which would make the index negative.
                digest[length++] = hex[(c >> 4) & 0xf];
                digest[length++] = hex[c & 0xf];
            }
            out.append(digest, length);
        } else {
            out += entry.sha256.toHex();
        }
        out += '"';
    } else if (entry.kind == PackageRecordEntry::Kind::SymLink) {
        out += ',';
        appendBytes(out, "target", "targetBase64", entry.linkTarget);
    }
    out += '}';
}

// Fills *entry field by field and may leave it half filled when it returns false, so the caller
// must then discard it. A value that is no object acts as an empty one and fails for want of a
// path.
bool readEntry(const QJsonValue &value, PackageRecordEntry *entry)
{
    const QJsonObject object = value.toObject();
    bool modeOk = false;
    // Read as octal, so "0755" gives 493. Missing text or a digit above 7 clears modeOk.
    entry->mode = object.value(s_mode).toString().toUInt(&modeOk, 8);
    if (!readBytes(object, s_path, s_pathBase64, &entry->path) || !isPathBelow(entry->path)
        || !kindFromName(object.value(s_kind).toString(), &entry->kind) || !modeOk || entry->mode > 07777) {
        return false;
    }
    if (entry->kind == PackageRecordEntry::Kind::File) {
        const QJsonValue size = object.value(s_size);
        // The default of -1 makes a missing size fail the range check below, so it is not taken
        // for an empty file.
        entry->size = qint64(size.toDouble(-1));
        return size.isDouble() && entry->size >= 0 && readDigest(object.value(s_sha256), &entry->sha256);
    }
    if (entry->kind == PackageRecordEntry::Kind::SymLink) {
        // A symbolic link cannot have an empty target, so such an entry is damaged.
        return readBytes(object, s_target, s_targetBase64, &entry->linkTarget) && !entry->linkTarget.isEmpty();
    }
    return true;
}

// The reason is a clause without the file's name; readPackageRecord() sets it behind the path in
// its own message.
PackageRecord damaged(const QString &why)
{
    return PackageRecordPrivate::failure(why);
}
} // namespace

QByteArray encodePackageRecord(const PackageRecord &record)
{
    QByteArray bytes;
    // About 150 bytes an entry: one allocation for most records.
    bytes.reserve(1024 + record.entries().size() * 160);
    // This callback accepts every piece, so the encoding cannot stop early.
    const bool encoded = encodePackageRecord(record, [&bytes](const QByteArray &piece) {
        bytes += piece;
        return true;
    });
    Q_ASSERT(encoded);
    return bytes;
}

bool encodePackageRecord(const PackageRecord &record, const std::function<bool(const QByteArray &piece)> &put)
{
    // The size of the pieces handed over.
    constexpr qsizetype PieceSize = 64 * 1024;
    const QVector<PackageRecordEntry> entries = record.entries();
    QByteArray out;
    // The spare 4096 bytes take the entry that carries the buffer past PieceSize, mostly without a
    // new allocation.
    out.reserve(PieceSize + 4096);
    out += '{';
    appendKey(out, "format");
    out += QByteArray::number(RecordFormat) + ',';
    appendMember(out, "id", record.pluginId());
    appendMember(out, "version", record.version());
    appendMember(out, "type", record.packageType());
    // Stored in UTC and to the second: a fraction of a second does not survive a round trip.
    appendMember(out, "installed", record.installTime().toUTC().toString(Qt::ISODate));
    // An unknown source is expressed by leaving the member out, which the decoder reads back as
    // unknown.
    if (record.source() != PackageRecord::Source::Unknown) {
        appendMember(out, "source",
            record.source() == PackageRecord::Source::Archive ? QStringLiteral("archive")
                                                              : QStringLiteral("directory"));
        appendMember(out, "sourceFile", record.sourceFile());
    }
    if (record.source() == PackageRecord::Source::Archive) {
        appendMember(out, "sourceSha256", QString::fromLatin1(record.sourceDigest().toHex()));
    }
    if (!record.signerKeyId().isEmpty()) {
        appendMember(out, "signer", record.signerKeyId());
        appendMember(out, "signerKey", QString::fromLatin1(record.signerKey()));
    }
    appendKey(out, "entries");
    out += '[';
    for (int i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        appendEntry(out, entries.at(i));
        // Tested after a whole entry, so a piece may exceed 64 KiB by up to that entry, and no
        // entry is split between pieces.
        if (out.size() >= PieceSize) {
            if (!put(out)) {
                return false;
            }
            // Empties the buffer but keeps the capacity reserved above, so the next piece reuses
            // the allocation.
            out.resize(0);
        }
    }
    out += "]}\n";
    // Hands over the remainder, which is never empty; a small record arrives in this single piece.
    return put(out);
}

PackageRecord decodePackageRecord(const QByteArray &bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (!document.isObject()) {
        return damaged(i18nd("libtrove5", "it holds no JSON object"));
    }
    const QJsonObject object = document.object();
    // A missing format, or one that is no whole number, counts as 0 and is refused below.
    const int format = object.value(s_format).toInt(0);
    // Comes before the other members are examined, so that a newer format is reported as such and
    // not as damage.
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
    // An archive whose digest is missing or malformed matches neither branch: the record still
    // loads, with its source left unknown.
    if (source == QLatin1String("archive") && readDigest(object.value(s_sourceSha256), &sourceDigest)) {
        record.setSource(PackageRecord::Source::Archive, object.value(s_sourceFile).toString(), sourceDigest);
    } else if (source == QLatin1String("directory")) {
        record.setSource(PackageRecord::Source::Directory, object.value(s_sourceFile).toString());
    }
    record.setSigner(object.value(s_signer).toString(), object.value(s_signerKey).toString().toLatin1());

    const QJsonArray stored = object.value(s_entries).toArray();
    // Sized in advance so that readEntry() fills each element in place. One bad entry refuses the
    // whole record; the message counts from 1, so index 0 is entry 1.
    QVector<PackageRecordEntry> entries(stored.size());
    for (int i = 0; i < stored.size(); ++i) {
        if (!readEntry(stored.at(i), &entries[i])) {
            return damaged(i18nd("libtrove5", "its entry %1 is not valid", i + 1));
        }
    }
    record.setEntries(entries);
    // Looks at the entries as the record returns them, not at the local vector.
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
    // ENOENT and ENOTDIR give an empty record without an error; other failures, such as ELOOP for
    // a link in the file's place, give one with a reason.
    if (fd < 0) {
        // No record, or no package: installed before records existed, or gone.
        return errno == ENOENT || errno == ENOTDIR ? PackageRecord() : unreadable(errno);
    }
    struct stat info;
    int statError = 0;
    // Asks the open descriptor, not the path, so the checks hold for the very file that is read
    // even if the name is replaced meanwhile.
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
    // The size is fixed here: bytes added to the file later are not read, and an empty file skips
    // the loop and fails in the decoder.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file before the expected size means that the file shrank while being read. read()
        // sets no errno for that, so EIO stands in.
        if (got <= 0) {
            // Saved before close(), which may change errno.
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
    const QByteArray path = QFile::encodeName(packageDirectory + QLatin1Char('/') + PackageRecord::fileName());
    // O_EXCL fails when anything has the name already, even a dangling link. That return does not
    // unlink, since the file there belongs to someone else.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FileSystemResult::fromErrno();
    }
    FileSystemResult failed;
    const bool written = encodePackageRecord(record, [fd, &failed](const QByteArray &bytes) {
        for (qsizetype done = 0; done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0) {
                // Taken at once, while errno is still that of write(); the close() and unlink()
                // that follow may overwrite it.
                failed = FileSystemResult::fromErrno();
                return false;
            }
            // write() may accept less than it was given, so the loop goes on from where it
            // stopped.
            done += put;
        }
        return true;
    });
    // The partial file is removed, so that it is neither read as a damaged record nor in the way
    // of a second attempt, which O_EXCL would refuse.
    if (!written) {
        ::close(fd);
        ::unlink(path.constData());
        return failed;
    }
    // A full disk may show only when the file is closed.
    if (::close(fd) != 0) {
        // Built before unlink() so that it reports the error of close().
        const FileSystemResult closed = FileSystemResult::fromErrno();
        ::unlink(path.constData());
        return closed;
    }
    return FileSystemResult::made(QFile::decodeName(path));
}
} // namespace Trove

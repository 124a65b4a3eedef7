#include "private/vzipdirectory_p.h"

#include "private/varchive_p.h"
#include "private/vinflate_p.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 CentralSignature = 0x02014b50;
constexpr quint32 LocalSignature = 0x04034b50;
constexpr qint64 EndSize = 22;
constexpr qint64 Zip64LocatorSize = 20;
constexpr qint64 Zip64EndSize = 56;
constexpr qint64 CentralHeaderSize = 46;
constexpr qint64 LocalHeaderSize = 30;
constexpr qint64 MaxCommentSize = 0xffff;
constexpr quint32 Unset32 = 0xffffffff;
// Read in blocks of this size, so that a directory of 100,000 entries costs
// a few reads, not one per entry.
constexpr qint64 DirectoryBlockSize = 1024 * 1024;
// General purpose flags: the entry is encrypted, which extraction refuses
// whatever its method; its CRC-32 and sizes follow its data (the local
// header holds zeros).
constexpr quint16 EncryptedFlag = 0x0001;
constexpr quint16 DataDescriptorFlag = 0x0008;
// Method 99: WinZip's AES, whose real method is in an extra field.
constexpr quint16 AesMethod = 99;
// The systems that "version made by" names: only Unix's attributes hold a mode.
constexpr quint8 UnixSystem = 3;
constexpr quint32 MsDosDirectory = 0x10;
// A block of compressed data read at a time, and of data made.
constexpr qint64 DataBlockSize = 256 * 1024;

quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

quint64 le64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

// The methods that libarchive decompresses: stored, Deflate, bzip2, LZMA, xz, PPMd.
bool isSupportedMethod(quint16 method)
{
    switch (method) {
    case 0:
    case 8:
    case 12:
    case 14:
    case 95:
    case 98:
        return true;
    default:
        return false;
    }
}

// The methods' names as the zip format gives them.
QString methodName(quint16 method)
{
    switch (method) {
    case 1:
        return QStringLiteral("Shrink");
    case 2:
    case 3:
    case 4:
    case 5:
        return QStringLiteral("Reduce");
    case 6:
        return QStringLiteral("Implode");
    case 9:
        return QStringLiteral("Deflate64");
    case 10:
        return QStringLiteral("PKWARE DCL Implode");
    case 18:
        return QStringLiteral("IBM TERSE");
    case 19:
        return QStringLiteral("IBM LZ77");
    case 20:
    case 93:
        return QStringLiteral("Zstandard");
    case 94:
        return QStringLiteral("MP3");
    case 96:
        return QStringLiteral("JPEG");
    case 97:
        return QStringLiteral("WavPack");
    default:
        return QString::number(method);
    }
}

QByteArray cutAtNul(const QByteArray &value, bool *hasNul)
{
    const int nul = value.indexOf('\0');
    *hasNul = nul >= 0;
    return nul < 0 ? value : value.left(nul);
}

bool isAscii(const char *text)
{
    for (; *text; ++text) {
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    }
    return true;
}
} // namespace

VZipDirectory::VZipDirectory(int fd, qint64 fileSize)
    : m_fd(fd)
    , m_fileSize(fileSize)
{
}

QByteArray VZipDirectory::readAt(qint64 offset, qint64 size) const
{
    if (offset < 0 || size < 0 || offset > m_fileSize)
        return QByteArray();
    QByteArray data(int(qMin(size, m_fileSize - offset)), Qt::Uninitialized);
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t got = ::pread(m_fd, data.data() + done, size_t(data.size() - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    data.truncate(int(done));
    return data;
}

bool VZipDirectory::findEnd(qint64 *directoryOffset, qint64 *directorySize, quint64 *entryCount)
{
    // The end record is the last thing in the file but for a comment of up
    // to 65535 bytes; the last one that makes sense wins, as for libarchive.
    const qint64 tailOffset = qMax<qint64>(0, m_fileSize - EndSize - MaxCommentSize);
    const QByteArray tail = readAt(tailOffset, m_fileSize - tailOffset);
    for (qint64 i = tail.size() - EndSize; i >= 0; --i) {
        const char *end = tail.constData() + i;
        if (le32(end) != EndSignature)
            continue;
        const qint64 endOffset = tailOffset + i;
        quint64 count = le16(end + 10);
        qint64 size = le32(end + 12);
        qint64 offset = le32(end + 16);
        // The directory ends where the zip64 end record begins, if there is one.
        qint64 directoryEnd = endOffset;
        const QByteArray locator = readAt(endOffset - Zip64LocatorSize, Zip64LocatorSize);
        if (endOffset >= Zip64LocatorSize && locator.size() == Zip64LocatorSize
            && le32(locator.constData()) == Zip64LocatorSignature) {
            // Where the locator says, or, in a zip with a stub in front
            // (self-extracting), right before the locator.
            const qint64 claimed = qint64(le64(locator.constData() + 8));
            QByteArray record;
            for (const qint64 candidate : { claimed, endOffset - Zip64LocatorSize - Zip64EndSize }) {
                record = readAt(candidate, Zip64EndSize);
                if (record.size() == Zip64EndSize && le32(record.constData()) == Zip64EndSignature) {
                    directoryEnd = candidate;
                    break;
                }
                record.clear();
            }
            if (record.isEmpty())
                continue;
            count = le64(record.constData() + 32);
            size = qint64(le64(record.constData() + 40));
            offset = qint64(le64(record.constData() + 48));
        } else if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != le16(end + 10)) {
            continue; // a zip of several disks, or no end record at all
        }
        if (size < 0 || offset < 0 || size > directoryEnd || offset > directoryEnd - size)
            continue;
        *directoryOffset = directoryEnd - size;
        *directorySize = size;
        *entryCount = count;
        // A stub in front moves every offset by its size.
        m_base = *directoryOffset - offset;
        return true;
    }
    return fail(tr("its central directory cannot be found"));
}

bool VZipDirectory::read()
{
    m_entries.clear();
    m_names.clear();
    m_next = 0;
    qint64 directoryOffset = 0;
    qint64 directorySize = 0;
    quint64 count = 0;
    if (!findEnd(&directoryOffset, &directorySize, &count))
        return false;
    if (count > quint64(directorySize / CentralHeaderSize))
        return fail(tr("its central directory is damaged"));
    m_entries.reserve(size_t(count));

    QByteArray block;
    qint64 blockOffset = 0;
    qint64 position = directoryOffset;
    const qint64 directoryEnd = directoryOffset + directorySize;
    // The bytes [position, position + size) of the directory, read a block at a time.
    const auto at = [&](qint64 size) -> const char * {
        if (size > directoryEnd - position)
            return nullptr;
        if (position < blockOffset || position + size > blockOffset + block.size()) {
            blockOffset = position;
            block = readAt(position, qMax(size, qMin(DirectoryBlockSize, directoryEnd - position)));
            if (block.size() < size)
                return nullptr;
        }
        return block.constData() + (position - blockOffset);
    };
    for (quint64 i = 0; i < count; ++i) {
        const char *header = at(CentralHeaderSize);
        if (!header || le32(header) != CentralSignature)
            return fail(tr("its central directory is damaged"));
        Entry entry;
        entry.madeBy = quint8(le16(header + 4) >> 8);
        entry.flags = le16(header + 8);
        entry.method = le16(header + 10);
        entry.crc = le32(header + 16);
        entry.externalAttributes = le32(header + 38);
        entry.compressedSize = le32(header + 20);
        entry.uncompressedSize = le32(header + 24);
        entry.nameSize = le16(header + 28);
        const int extraSize = le16(header + 30);
        const int commentSize = le16(header + 32);
        entry.localHeaderOffset = le32(header + 42);
        const qint64 recordSize = CentralHeaderSize + entry.nameSize + extraSize + commentSize;
        const char *record = at(recordSize);
        if (!record)
            return fail(tr("its central directory is damaged"));
        // Zip64: the fields that do not fit hold all ones, and the values
        // follow in the zip64 extra field, in this order.
        const char *extra = record + CentralHeaderSize + entry.nameSize;
        for (int e = 0; e + 4 <= extraSize;) {
            const quint16 id = le16(extra + e);
            const int length = le16(extra + e + 2);
            if (e + 4 + length > extraSize)
                break;
            if (id == 0x0001) {
                const char *value = extra + e + 4;
                const char *valuesEnd = value + length;
                for (qint64 *field : { &entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset }) {
                    if (*field != Unset32)
                        continue;
                    if (valuesEnd - value < 8)
                        return fail(tr("its central directory is damaged"));
                    *field = qint64(le64(value));
                    value += 8;
                }
            }
            e += 4 + length;
        }
        if (entry.localHeaderOffset < 0 || entry.compressedSize < 0 || entry.uncompressedSize < 0
            || entry.localHeaderOffset > m_fileSize - m_base - LocalHeaderSize)
            return fail(tr("its central directory is damaged"));
        entry.localHeaderOffset += m_base;
        entry.nameOffset = quint32(m_names.size());
        m_names.append(record + CentralHeaderSize, entry.nameSize);
        m_entries.push_back(entry);
        position += recordSize;
    }

    // libarchive reads the entries in the order of their local headers.
    std::stable_sort(m_entries.begin(), m_entries.end(),
        [](const Entry &a, const Entry &b) { return a.localHeaderOffset < b.localHeaderOffset; });
    const auto shared = std::adjacent_find(m_entries.cbegin(), m_entries.cend(),
        [](const Entry &a, const Entry &b) { return a.localHeaderOffset == b.localHeaderOffset; });
    if (shared != m_entries.cend())
        return fail(tr("two entries of its central directory share one local header"));
    return true;
}

void VZipDirectory::rewind()
{
    m_next = 0;
}

QByteArray VZipDirectory::nameOf(const Entry &entry) const
{
    return m_names.mid(int(entry.nameOffset), entry.nameSize);
}

VStoredNames VZipDirectory::take(const char *path, const char *symLinkTarget)
{
    VStoredNames names;
    if (m_next >= m_entries.size())
        return names;
    const Entry &entry = m_entries[m_next++];
    const QByteArray name = nameOf(entry);
    const QByteArray local = readAt(entry.localHeaderOffset, LocalHeaderSize);
    if (local.size() != LocalHeaderSize || le32(local.constData()) != LocalSignature)
        return names; // libarchive has read it: not the entry it read
    const int localNameSize = le16(local.constData() + 26);
    const int localExtraSize = le16(local.constData() + 28);
    const QByteArray localName = readAt(entry.localHeaderOffset + LocalHeaderSize, localNameSize);
    names.path = name;
    if (localName != name) {
        // Whatever libarchive read, the archive holds two names for one entry.
        names.known = true;
        names.refusal = tr("its local header names it \"%1\"").arg(QString::fromUtf8(localName));
        return names;
    }
    if (!(entry.flags & EncryptedFlag) && !isSupportedMethod(entry.method)) {
        names.known = true;
        names.refusal = tr("compression method %1 is not supported").arg(methodName(entry.method));
        return names;
    }
    if (!VStoredNames::readsAs(name, true, path))
        return VStoredNames(); // not the entry libarchive read
    names.known = true;
    if (!symLinkTarget)
        return names;

    // A link's target is its data, which libarchive ends at a NUL byte.
    QByteArray target;
    const qint64 dataOffset = entry.localHeaderOffset + LocalHeaderSize + localNameSize + localExtraSize;
    if (!(entry.flags & EncryptedFlag) && readSmallData(entry, dataOffset, PATH_MAX + 1, &target)) {
        names.linkTarget = cutAtNul(target, &names.linkTargetHasNul);
        if (!VStoredNames::readsAs(names.linkTarget, true, symLinkTarget))
            names.linkTarget = symLinkTarget;
    } else {
        // Data we do not decompress ourselves: a target shorter than the data
        // was cut, unless normalization made it shorter, which it never does
        // to ASCII.
        names.linkTarget = symLinkTarget;
        names.linkTargetHasNul = isAscii(symLinkTarget) && entry.uncompressedSize != qint64(qstrlen(symLinkTarget));
    }
    return names;
}

bool VZipDirectory::readSmallData(const Entry &entry, qint64 dataOffset, int maxSize, QByteArray *data) const
{
    if (entry.method == 0) {
        *data = readAt(dataOffset, qMin<qint64>(entry.compressedSize, maxSize));
        return data->size() == qMin<qint64>(entry.compressedSize, maxSize);
    }
    if (entry.method != 8)
        return false;
    // Deflate never makes data much larger than it was: a target of maxSize
    // bytes takes fewer than twice as many.
    const QByteArray compressed = readAt(dataOffset, qMin<qint64>(entry.compressedSize, 2 * qint64(maxSize) + 1024));
    VInflate inflate(VInflate::Format::Deflate);
    const char *input = compressed.constData();
    size_t inputSize = size_t(compressed.size());
    data->resize(maxSize);
    size_t made = size_t(data->size());
    const VInflate::Status status = inflate.inflate(&input, &inputSize, data->data(), &made);
    data->truncate(int(made));
    return status == VInflate::Status::StreamEnd || (status == VInflate::Status::Ok && made == size_t(maxSize));
}

bool VZipDirectory::readsEveryEntry() const
{
    return std::all_of(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
        return entry.method == 0 || entry.method == 8 || (entry.flags & EncryptedFlag) || entry.method == AesMethod;
    });
}

qint64 VZipDirectory::dataEnd(int index) const
{
    const Entry &entry = m_entries[size_t(index)];
    return qMax(entry.dataOffset, entry.localHeaderOffset) + entry.compressedSize;
}

VRawHeader VZipDirectory::header(int index)
{
    Entry &entry = m_entries[size_t(index)];
    VRawHeader raw;
    raw.path = nameOf(entry);
    raw.size = entry.uncompressedSize;
    raw.dataSize = entry.uncompressedSize;
    raw.encrypted = (entry.flags & EncryptedFlag) || entry.method == AesMethod;

    // As libarchive reads the attributes: a mode where Unix made the entry,
    // else the MS-DOS directory bit; a trailing '/' makes a directory.
    const bool slashed = raw.path.endsWith('/');
    const quint32 mode = entry.madeBy == UnixSystem ? entry.externalAttributes >> 16 : 0;
    switch (mode & S_IFMT) {
    case S_IFLNK:
        raw.type = VRawHeader::Type::SymLink;
        break;
    case S_IFDIR:
        raw.type = VRawHeader::Type::Directory;
        break;
    case S_IFIFO:
        raw.type = VRawHeader::Type::Fifo;
        break;
    case S_IFCHR:
    case S_IFBLK:
        raw.type = VRawHeader::Type::Device;
        break;
    case S_IFSOCK:
        raw.type = VRawHeader::Type::Socket;
        break;
    default:
        raw.type = VRawHeader::Type::File;
        break;
    }
    if (slashed || (entry.madeBy != UnixSystem && (entry.externalAttributes & MsDosDirectory)))
        raw.type = VRawHeader::Type::Directory;
    raw.executable = raw.type == VRawHeader::Type::File && (mode & 0111) != 0;

    const QByteArray local = readAt(entry.localHeaderOffset, LocalHeaderSize);
    if (local.size() != LocalHeaderSize || le32(local.constData()) != LocalSignature) {
        raw.refusal = tr("its local header is missing");
        return raw;
    }
    const quint16 localFlags = le16(local.constData() + 6);
    const quint32 localCrc = le32(local.constData() + 14);
    const quint32 localCompressed = le32(local.constData() + 18);
    const quint32 localUncompressed = le32(local.constData() + 22);
    const int localNameSize = le16(local.constData() + 26);
    const int localExtraSize = le16(local.constData() + 28);
    const QByteArray localName = readAt(entry.localHeaderOffset + LocalHeaderSize, localNameSize);
    if (localName != raw.path) {
        raw.refusal = tr("its local header names it \"%1\"").arg(QString::fromUtf8(localName));
        return raw;
    }
    // Without a data descriptor the local header holds the CRC-32 and the
    // sizes too, and they must be the central directory's (zip64 sizes
    // aside, which the local header keeps in an extra field).
    if (!(localFlags & DataDescriptorFlag) && !raw.encrypted
        && (localCrc != entry.crc || (localCompressed != Unset32 && qint64(localCompressed) != entry.compressedSize)
            || (localUncompressed != Unset32 && qint64(localUncompressed) != entry.uncompressedSize))) {
        raw.refusal = tr("its local header and the central directory give it another CRC-32 or size");
        return raw;
    }
    entry.dataOffset = entry.localHeaderOffset + LocalHeaderSize + localNameSize + localExtraSize;
    if (entry.dataOffset > m_fileSize - entry.compressedSize) {
        raw.refusal = tr("its data is damaged: the file ends before it does");
        return raw;
    }
    if (raw.type == VRawHeader::Type::SymLink && !raw.encrypted) {
        // The target is the data, which the check of the data confirms.
        QByteArray target;
        if (!readSmallData(entry, entry.dataOffset, PATH_MAX + 1, &target)) {
            raw.refusal = tr("its data is damaged: its link target cannot be read");
            return raw;
        }
        const int nul = target.indexOf('\0');
        raw.linkTargetHasNul = nul >= 0;
        raw.linkTarget = nul < 0 ? target : target.left(nul);
    }
    return raw;
}

bool VZipDirectory::readData(int index, const DataSink &sink, QString *damage) const
{
    const Entry &entry = m_entries[size_t(index)];
    damage->clear();
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize) {
        *damage = tr("its sizes differ although it is stored");
        return false;
    }
    // Per thread, so that the threads of an extraction each have their own,
    // reused from one entry to the next.
    thread_local VInflate inflate(VInflate::Format::Deflate);
    thread_local QByteArray input(int(DataBlockSize), Qt::Uninitialized);
    thread_local QByteArray output(int(DataBlockSize), Qt::Uninitialized);
    inflate.reset();
    quint32 crc = 0;
    qint64 made = 0;
    qint64 position = entry.dataOffset;
    const qint64 end = entry.dataOffset + entry.compressedSize;
    bool streamEnded = entry.method == 0;
    size_t lastOutput = 0;
    // Inflates what is left of the input into the output block and hands on
    // what it made; no status when the data is damaged or the sink refuses.
    const auto inflateStep = [&](const char **next, size_t *left) -> std::optional<VInflate::Status> {
        size_t room = size_t(output.size());
        const VInflate::Status status = inflate.inflate(next, left, output.data(), &room);
        if (status == VInflate::Status::Failed) {
            *damage = inflate.errorString();
            return std::nullopt;
        }
        if (made + qint64(room) > entry.uncompressedSize) {
            *damage = tr("it holds more data than its header says");
            return std::nullopt;
        }
        if (room > 0 && !sink(made, output.constData(), room))
            return std::nullopt;
        made += qint64(room);
        lastOutput = room;
        streamEnded = status == VInflate::Status::StreamEnd;
        return status;
    };
    while (position < end) {
        const qint64 wanted = qMin(DataBlockSize, end - position);
        const ssize_t got = ::pread(m_fd, input.data(), size_t(wanted), off_t(position));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *damage = got < 0 ? qt_error_string(errno) : tr("the file ends before its data does");
            return false;
        }
        position += got;
        if (entry.method == 0) {
            if (made + got > entry.uncompressedSize) {
                *damage = tr("it holds more data than its header says");
                return false;
            }
            crc = VInflate::updateCrc(crc, input.constData(), size_t(got));
            if (!sink(made, input.constData(), size_t(got)))
                return false;
            made += got;
            continue;
        }
        const char *next = input.constData();
        size_t left = size_t(got);
        while (left > 0 && !streamEnded) {
            const std::optional<VInflate::Status> status = inflateStep(&next, &left);
            if (!status)
                return false;
            if (*status == VInflate::Status::Ok && lastOutput == 0 && left > 0) {
                *damage = tr("the compressed data is damaged");
                return false;
            }
        }
    }
    // The deflate stream may still hold data made from the last input.
    while (!streamEnded && entry.method == 8) {
        const char *next = input.constData();
        size_t left = 0;
        if (!inflateStep(&next, &left))
            return false;
        if (!streamEnded && lastOutput == 0) {
            *damage = tr("the compressed data ends early");
            return false;
        }
    }
    if (made != entry.uncompressedSize) {
        *damage = tr("it holds less data than its header says");
        return false;
    }
    if ((entry.method == 8 ? inflate.crc() : crc) != entry.crc) {
        *damage = tr("its CRC-32 is wrong");
        return false;
    }
    return true;
}

bool VZipDirectory::fail(const QString &message)
{
    m_errorString = message;
    return false;
}

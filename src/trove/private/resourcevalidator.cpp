#include "resourcevalidator_p.h"

#include "trove_debug_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QByteArray>
#include <QFile>
#include <QHashFunctions>
#include <QtEndian>

#include <zlib.h>
#include <zstd.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

// The compiled resource format, as Qt 5.15 reads it (QResourceRoot) and rcc
// writes it. All numbers are big-endian.
//
//   header: "qres", version (1 to 3), offsets of the tree, the data and the
//           names blocks (4 bytes each), and from version 3 on the flags of
//           the compressions used (4 bytes).
//   tree:   nodes of 14 bytes (22 from version 2 on), the root first:
//           name offset (4), flags (2), then for a directory the number of
//           its entries (4) and the index of the first (4), which lie side by
//           side sorted by the hash of their names; for a file its country
//           and language (2 each) and its data offset (4); from version 2 on
//           the time of last modification (8).
//   names:  length in UTF-16 code units (2), qt_hash() of the name (4), the
//           name in UTF-16.
//   data:   length (4) and the bytes; compressed with zlib as qCompress()
//           stores it (the expected size in 4 bytes, then the zlib stream),
//           or as one or more zstd frames.
//
// Qt checks no more than the magic, the version and that the three offsets
// are below the file size; every other number is followed as it stands.

namespace Trove
{
namespace
{
constexpr quint32 CompressedZlib = 0x01;
constexpr quint32 Directory = 0x02;
constexpr quint32 CompressedZstd = 0x04;

// Qt reads every offset and size in the file as an int.
constexpr qint64 MaxFileSize = INT_MAX;
// What one compressed file and all of them may decompress to. Far above any
// image or script a package holds; QResource allocates a file's stated size
// at once when it is read.
constexpr qint64 MaxUncompressedFile = qint64(256) << 20;
constexpr qint64 MaxUncompressedTotal = qint64(1) << 30;
// A walk of the tree builds the path of every entry from the root, so a chain
// of directories of one-letter names costs memory that grows with the square
// of its depth.
constexpr int MaxDepth = 256;
// zstd's own default: a frame may not ask for a larger window than 128 MiB.
constexpr int MaxZstdWindowLog = 27;
constexpr int ChunkSize = 64 * 1024;

//! A block of the file: where it begins and how many bytes it may use.
struct Block
{
    qint64 offset = 0;
    qint64 size = 0;
};

class ResourceValidator
{
public:
    explicit ResourceValidator(const QByteArray &data)
        : m_data(reinterpret_cast<const uchar *>(data.constData()))
        , m_size(data.size())
    {
    }

    //! Empty when the file is sound, else the reason it is not.
    QString check();

private:
    QString checkHeader();
    QString checkTree();
    QString checkDirectoryRange(qint64 node, quint32 *first, quint32 *count) const;
    QString checkName(qint64 node, qint64 previousSibling) const;
    QString checkFile(qint64 node, quint32 flags);
    QString checkZlib(const uchar *data, qint64 size);
    QString checkZstd(const uchar *data, qint64 size);
    QString checkUncompressedSize(quint64 size);

    quint16 read16(qint64 position) const { return qFromBigEndian<quint16>(m_data + position); }
    quint32 read32(qint64 position) const { return qFromBigEndian<quint32>(m_data + position); }
    //! Where the node lies in the file; only for an index below m_nodeCount.
    qint64 nodePosition(qint64 node) const { return m_tree.offset + node * m_nodeSize; }
    quint32 nodeFlags(qint64 node) const { return read16(nodePosition(node) + 4); }
    quint32 nameHash(qint64 node) const { return read32(m_names.offset + read32(nodePosition(node)) + 2); }
    //! The buffer that decompressed data goes to, piece by piece.
    uchar *chunk()
    {
        if (!m_chunk)
            m_chunk = std::make_unique<std::array<uchar, ChunkSize>>();
        return m_chunk->data();
    }

    const uchar *const m_data;
    const qint64 m_size;
    Block m_tree;
    Block m_names;
    Block m_payload;
    qint64 m_nodeSize = 0;
    qint64 m_nodeCount = 0;
    qint64 m_uncompressedTotal = 0;
    std::unique_ptr<std::array<uchar, ChunkSize>> m_chunk;
};

QString ResourceValidator::check()
{
    QString reason = checkHeader();
    if (reason.isEmpty())
        reason = checkTree();
    return reason;
}

QString ResourceValidator::checkHeader()
{
    constexpr qint64 headerSize = 20;
    constexpr qint64 headerSizeWithFlags = 24;
    if (m_size > MaxFileSize)
        return i18nd("libtrove5", "it is too large to be a resource file");
    if (m_size < headerSize)
        return i18nd("libtrove5", "it is too short to be a resource file");
    if (std::memcmp(m_data, "qres", 4) != 0)
        return i18nd("libtrove5", "it does not begin with the signature of a resource file");
    const quint32 version = read32(4);
    if (version < 1 || version > 3)
        return i18nd("libtrove5", "its format version %1 is unknown", QString::number(version));
    const qint64 size = version >= 3 ? headerSizeWithFlags : headerSize;
    if (m_size < size)
        return i18nd("libtrove5", "it is too short to be a resource file");
    if (version >= 3 && (read32(20) & ~(CompressedZlib | CompressedZstd)) != 0)
        return i18nd("libtrove5", "it uses features that cannot be checked");

    // Each block reaches up to the next one, or to the end of the file.
    const qint64 offsets[] = { read32(8), read32(12), read32(16) };
    for (const qint64 offset : offsets) {
        if (offset < size || offset >= m_size)
            return i18nd("libtrove5", "a block begins outside the file");
    }
    const auto block = [&](qint64 offset) {
        qint64 end = m_size;
        for (const qint64 other : offsets) {
            if (other > offset && other < end)
                end = other;
        }
        return Block { offset, end - offset };
    };
    m_tree = block(offsets[0]);
    m_payload = block(offsets[1]);
    m_names = block(offsets[2]);
    m_nodeSize = version >= 2 ? 22 : 14;
    m_nodeCount = m_tree.size / m_nodeSize;
    if (m_nodeCount == 0)
        return i18nd("libtrove5", "the tree has no root");
    return QString();
}

// Walks the tree depth first from the root, checking each node as it is
// reached; every node must be reached exactly once, or Qt's walk of the tree
// would never end.
QString ResourceValidator::checkTree()
{
    if ((nodeFlags(0) & Directory) == 0)
        return i18nd("libtrove5", "the root of the tree is not a directory");

    enum State : quint8 { Unseen, Open, Done };
    std::vector<quint8> state(size_t(m_nodeCount), Unseen);
    //! An open directory: its entries from first to end, next the one to check.
    struct Level
    {
        qint64 node;
        qint64 first;
        qint64 next;
        qint64 end;
    };
    std::vector<Level> path;
    const auto open = [&](qint64 node) {
        quint32 first = 0;
        quint32 count = 0;
        QString reason = checkDirectoryRange(node, &first, &count);
        if (reason.isEmpty() && path.size() > size_t(MaxDepth))
            reason = i18nd("libtrove5", "the tree is nested more than %1 levels deep", QString::number(MaxDepth));
        if (reason.isEmpty()) {
            state[size_t(node)] = Open;
            path.push_back({ node, qint64(first), qint64(first), qint64(first) + count });
        }
        return reason;
    };

    QString reason = open(0);
    while (reason.isEmpty() && !path.empty()) {
        Level &level = path.back();
        if (level.next == level.end) {
            state[size_t(level.node)] = Done;
            path.pop_back();
            continue;
        }
        const qint64 node = level.next++;
        if (state[size_t(node)] == Open)
            return i18nd("libtrove5", "the tree has a cycle");
        if (state[size_t(node)] == Done)
            return i18nd("libtrove5", "a node of the tree is reached twice");
        reason = checkName(node, node > level.first ? node - 1 : -1);
        if (!reason.isEmpty())
            break;
        const quint32 flags = nodeFlags(node);
        if ((flags & Directory) != 0) {
            if (flags != Directory)
                return i18nd("libtrove5", "an entry has flags that cannot be checked");
            reason = open(node);
        } else {
            reason = checkFile(node, flags);
            state[size_t(node)] = Done;
        }
    }
    return reason;
}

QString ResourceValidator::checkDirectoryRange(qint64 node, quint32 *first, quint32 *count) const
{
    const qint64 position = nodePosition(node);
    *count = read32(position + 6);
    *first = read32(position + 10);
    if (quint64(*first) + *count > quint64(m_nodeCount))
        return i18nd("libtrove5", "the entries of a directory lie outside the tree");
    return QString();
}

// The name of node, which must be a possible file name, match its hash, and
// sort after the name of the sibling before it (-1 for the first entry).
QString ResourceValidator::checkName(qint64 node, qint64 previousSibling) const
{
    const qint64 offset = read32(nodePosition(node));
    if (offset + 6 > m_names.size)
        return i18nd("libtrove5", "a name lies outside the names block");
    const qint64 position = m_names.offset + offset;
    const int length = read16(position);
    if (offset + 6 + 2 * qint64(length) > m_names.size)
        return i18nd("libtrove5", "a name lies outside the names block");

    QString name(length, Qt::Uninitialized);
    qFromBigEndian<ushort>(m_data + position + 6, length, name.data());
    // An empty name, "." or ".." names the directory itself or its parent:
    // a walk of the tree would go round for ever.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0)))
        return i18nd("libtrove5", "an entry has a name that no file can have");
    if (qt_hash(name) != read32(position + 2))
        return i18nd("libtrove5", "a name does not match its hash");
    // Qt finds an entry by a binary search over the hashes.
    if (previousSibling >= 0 && nameHash(previousSibling) > read32(position + 2))
        return i18nd("libtrove5", "the entries of a directory are not sorted by their hashes");
    return QString();
}

QString ResourceValidator::checkFile(qint64 node, quint32 flags)
{
    if ((flags & ~(CompressedZlib | CompressedZstd)) != 0 || flags == (CompressedZlib | CompressedZstd))
        return i18nd("libtrove5", "an entry has flags that cannot be checked");
    const qint64 offset = read32(nodePosition(node) + 10);
    if (offset + 4 > m_payload.size)
        return i18nd("libtrove5", "the data of a file lies outside the data block");
    const qint64 position = m_payload.offset + offset;
    const qint64 length = read32(position);
    if (offset + 4 + length > m_payload.size)
        return i18nd("libtrove5", "the data of a file lies outside the data block");
    if (flags == CompressedZlib)
        return checkZlib(m_data + position + 4, length);
    if (flags == CompressedZstd)
        return checkZstd(m_data + position + 4, length);
    return QString();
}

QString ResourceValidator::checkUncompressedSize(quint64 size)
{
    const qint64 mebibyte = 1 << 20;
    if (size > quint64(MaxUncompressedFile))
        return i18nd("libtrove5", "a compressed file would decompress to more than %1 MiB",
            QString::number(MaxUncompressedFile / mebibyte));
    if (m_uncompressedTotal + qint64(size) > MaxUncompressedTotal)
        return i18nd("libtrove5", "the compressed files would decompress to more than %1 MiB in all",
            QString::number(MaxUncompressedTotal / mebibyte));
    m_uncompressedTotal += qint64(size);
    return QString();
}

// Inflates in pieces: the stated size is only trusted once the stream has
// produced exactly that much.
QString ResourceValidator::checkZlib(const uchar *data, qint64 size)
{
    if (size < 4)
        return i18nd("libtrove5", "compressed data is damaged");
    const quint64 expected = qFromBigEndian<quint32>(data);
    QString reason = checkUncompressedSize(expected);
    if (!reason.isEmpty())
        return reason;

    z_stream stream {};
    if (inflateInit(&stream) != Z_OK)
        return i18nd("libtrove5", "compressed data cannot be checked");
    stream.next_in = const_cast<Bytef *>(data + 4);
    stream.avail_in = uInt(size - 4);
    quint64 produced = 0;
    int result = Z_OK;
    while (result == Z_OK && produced <= expected) {
        stream.next_out = chunk();
        stream.avail_out = ChunkSize;
        result = inflate(&stream, Z_NO_FLUSH);
        produced += ChunkSize - stream.avail_out;
    }
    const uInt left = stream.avail_in;
    inflateEnd(&stream);
    if (produced > expected || (result == Z_STREAM_END && produced != expected))
        return i18nd("libtrove5", "compressed data does not decompress to its stated size");
    if (result != Z_STREAM_END || left != 0)
        return i18nd("libtrove5", "compressed data is damaged");
    return QString();
}

QString ResourceValidator::checkZstd(const uchar *data, qint64 size)
{
    // Qt takes the content size of the first frame for the size of the file.
    const unsigned long long expected = ZSTD_getFrameContentSize(data, size_t(size));
    if (expected == ZSTD_CONTENTSIZE_ERROR)
        return i18nd("libtrove5", "compressed data is damaged");
    if (expected == ZSTD_CONTENTSIZE_UNKNOWN)
        return i18nd("libtrove5", "compressed data does not state its size");
    QString reason = checkUncompressedSize(expected);
    if (!reason.isEmpty())
        return reason;

    const std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx *)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
    if (!context || ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MaxZstdWindowLog)))
        return i18nd("libtrove5", "compressed data cannot be checked");
    ZSTD_inBuffer input { data, size_t(size), 0 };
    quint64 produced = 0;
    for (;;) {
        ZSTD_outBuffer output { chunk(), ChunkSize, 0 };
        const size_t consumedBefore = input.pos;
        const size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result))
            return i18nd("libtrove5", "compressed data is damaged");
        produced += output.pos;
        if (produced > expected)
            return i18nd("libtrove5", "compressed data does not decompress to its stated size");
        // 0: a frame is complete and flushed.
        if (result == 0 && input.pos == input.size)
            break;
        // Short of input in the middle of a frame, or stuck.
        if ((input.pos == input.size && output.pos < output.size) || (input.pos == consumedBefore && output.pos == 0))
            return i18nd("libtrove5", "compressed data is damaged");
    }
    if (produced != expected)
        return i18nd("libtrove5", "compressed data does not decompress to its stated size");
    return QString();
}
} // namespace

ResourceCheck checkResourceData(const QByteArray &data)
{
    const QString reason = ResourceValidator(data).check();
    return reason.isEmpty() ? ResourceCheck() : Failure { 0, reason };
}

ResourceCheck checkResourceFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Failure { 0, i18nd("libtrove5", "it cannot be read: %1", file.errorString()) };
    if (file.size() > MaxFileSize)
        return Failure { 0, i18nd("libtrove5", "it is too large to be a resource file") };
    // Mapped rather than read where it can be: the file may be large, and Qt
    // maps it too.
    if (uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        const ResourceCheck check
            = checkResourceData(QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), int(file.size())));
        file.unmap(mapped);
        return check;
    }
    return checkResourceData(file.readAll());
}

bool isUsableResourceFile(const QString &fileName)
{
    const ResourceCheck check = checkResourceFile(fileName);
    if (!check.isOk())
        qCWarning(TROVE_LOG).nospace() << "Ignoring the damaged resource file " << fileName << ": "
                                       << qUtf8Printable(check.reason());
    return check.isOk();
}
} // namespace Trove

#include "private/vtarheadertap_p.h"

#include <cstring>
#include <limits>

namespace
{
constexpr size_t BlockSize = 512;
// Far above what any name needs (the kernel takes paths of 4096 bytes); an
// extension larger than this is left to libarchive, and the tap stops.
constexpr qint64 MaxExtensionSize = 1024 * 1024;

// The fields of a tar header that the tap reads.
constexpr size_t NameOffset = 0;
constexpr size_t NameSize = 100;
constexpr size_t SizeOffset = 124;
constexpr size_t SizeSize = 12;
constexpr size_t ChecksumOffset = 148;
constexpr size_t ChecksumSize = 8;
constexpr size_t TypeOffset = 156;
constexpr size_t LinkNameOffset = 157;
constexpr size_t LinkNameSize = 100;
constexpr size_t MagicOffset = 257;
constexpr size_t PrefixOffset = 345;
constexpr size_t PrefixSize = 155;
// Old GNU sparse headers: whether another block of the sparse map follows,
// in the header and in each further block of the map.
constexpr size_t SparseExtendedOffset = 482;
constexpr size_t SparseBlockExtendedOffset = 504;

qint64 roundedToBlocks(qint64 size)
{
    return (size + qint64(BlockSize) - 1) / qint64(BlockSize) * qint64(BlockSize);
}

// A number field: octal digits after optional blanks, or GNU's base-256 form
// (the high bit of the first byte set); -1 for what no size can be.
qint64 tarNumber(const char *field, size_t size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(field);
    constexpr quint64 largest = quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    if (bytes[0] & 0x80) {
        if (bytes[0] & 0x40)
            return -1; // negative
        value = bytes[0] & 0x3f;
        for (size_t i = 1; i < size; ++i) {
            if (value > (largest >> 8))
                return -1;
            value = (value << 8) | bytes[i];
        }
        return qint64(value);
    }
    size_t i = 0;
    while (i < size && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    for (; i < size && bytes[i] >= '0' && bytes[i] <= '7'; ++i) {
        if (value > (largest >> 3))
            return -1;
        value = value * 8 + (bytes[i] - '0');
    }
    return qint64(value);
}

// The sum that the checksum field holds, of the bytes taken as unsigned or,
// as some old tars did, as signed; the field itself counts as blanks.
bool checksumMatches(const char *header)
{
    const qint64 stored = tarNumber(header + ChecksumOffset, ChecksumSize);
    qint64 unsignedSum = 0;
    qint64 signedSum = 0;
    for (size_t i = 0; i < BlockSize; ++i) {
        const bool inField = i >= ChecksumOffset && i < ChecksumOffset + ChecksumSize;
        unsignedSum += inField ? ' ' : static_cast<unsigned char>(header[i]);
        signedSum += inField ? ' ' : static_cast<signed char>(header[i]);
    }
    return stored == unsignedSum || stored == signedSum;
}

bool isZeroBlock(const char *block)
{
    for (size_t i = 0; i < BlockSize; ++i) {
        if (block[i] != 0)
            return false;
    }
    return true;
}

// A string field, which ends at its first NUL or fills the field.
QByteArray field(const char *header, size_t offset, size_t size)
{
    const char *start = header + offset;
    const void *end = std::memchr(start, 0, size);
    return QByteArray(start, end ? int(static_cast<const char *>(end) - start) : int(size));
}

// value up to its first NUL; hasNul tells whether anything but NULs follows.
QByteArray cutAtNul(const QByteArray &value, bool *hasNul)
{
    const int nul = value.indexOf('\0');
    if (nul < 0) {
        *hasNul = false;
        return value;
    }
    *hasNul = false;
    for (int i = nul; i < value.size(); ++i)
        *hasNul = *hasNul || value.at(i) != '\0';
    return value.left(nul);
}

} // namespace

void VTarHeaderTap::feed(const char *data, size_t size)
{
    while (size > 0 && !m_lost) {
        // An extension's data first, then the padding to the next block.
        if (m_extensionLeft > 0) {
            const size_t taken = size_t(qMin<qint64>(m_extensionLeft, qint64(size)));
            m_extensionData.append(data, int(taken));
            m_extensionLeft -= qint64(taken);
            data += taken;
            size -= taken;
            if (m_extensionLeft == 0)
                readExtension();
            continue;
        }
        if (m_skip > 0) {
            const size_t passed = size_t(qMin<qint64>(m_skip, qint64(size)));
            m_skip -= qint64(passed);
            data += passed;
            size -= passed;
            continue;
        }
        const size_t taken = qMin(BlockSize - m_filled, size);
        std::memcpy(m_block + m_filled, data, taken);
        m_filled += taken;
        data += taken;
        size -= taken;
        if (m_filled == BlockSize) {
            m_filled = 0;
            readHeader();
        }
    }
}

void VTarHeaderTap::readHeader()
{
    if (m_sparseHeadersFollow) {
        m_sparseHeadersFollow = m_block[SparseBlockExtendedOffset] != 0;
        return;
    }
    // A block of zeros ends the archive for libarchive, and so for the tap.
    if (isZeroBlock(m_block) || !checksumMatches(m_block)) {
        lose();
        return;
    }
    const qint64 size = tarNumber(m_block + SizeOffset, SizeSize);
    if (size < 0) {
        lose();
        return;
    }
    const char type = m_block[TypeOffset];
    switch (type) {
    case 'x':
    case 'X':
    case 'L':
    case 'K':
        if (size > MaxExtensionSize) {
            lose();
            return;
        }
        m_extension = type == 'L' ? Extension::LongName : type == 'K' ? Extension::LongLink : Extension::Pax;
        m_extensionData.clear();
        m_extensionLeft = size;
        m_skip = roundedToBlocks(size) - size;
        if (size == 0)
            readExtension();
        return;
    case 'g': // global pax records, which name no entry
    case 'A': // a Solaris ACL, which belongs to the next entry
    case 'V': // a GNU volume label, which libarchive passes over
        m_skip = roundedToBlocks(size);
        return;
    default:
        break;
    }

    // An entry: its names, from the extension headers or its own fields.
    Item item;
    if (m_pending.hasPath) {
        item.path = m_pending.path;
        item.pathFromPax = m_pending.pathFromPax;
        item.pathHasNul = m_pending.pathHasNul;
    } else {
        const bool isUstar = std::memcmp(m_block + MagicOffset, "ustar\0", 6) == 0;
        const QByteArray prefix = isUstar ? field(m_block, PrefixOffset, PrefixSize) : QByteArray();
        item.path = prefix.isEmpty() ? field(m_block, NameOffset, NameSize)
                                     : prefix + '/' + field(m_block, NameOffset, NameSize);
    }
    if (m_pending.hasLinkTarget) {
        item.linkTarget = m_pending.linkTarget;
        item.linkTargetFromPax = m_pending.linkTargetFromPax;
        item.linkTargetHasNul = m_pending.linkTargetHasNul;
    } else {
        item.linkTarget = field(m_block, LinkNameOffset, LinkNameSize);
    }
    const qint64 dataSize = m_pending.size >= 0 ? m_pending.size : size;
    m_pending = Pending();
    m_items.push_back(item);

    switch (type) {
    case '1': // links, devices, directories and FIFOs: libarchive reads no data
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        return;
    case 'S':
        m_sparseHeadersFollow = m_block[SparseExtendedOffset] != 0;
        break;
    default:
        break;
    }
    m_skip = roundedToBlocks(dataSize);
}

void VTarHeaderTap::readExtension()
{
    const Extension extension = m_extension;
    m_extension = Extension::None;
    if (extension == Extension::LongName) {
        m_pending.hasPath = true;
        m_pending.pathFromPax = false;
        m_pending.path = cutAtNul(m_extensionData, &m_pending.pathHasNul);
        return;
    }
    if (extension == Extension::LongLink) {
        m_pending.hasLinkTarget = true;
        m_pending.linkTargetFromPax = false;
        m_pending.linkTarget = cutAtNul(m_extensionData, &m_pending.linkTargetHasNul);
        return;
    }
    // Records of the form "<length> <key>=<value>\n", the length counting the whole record.
    const QByteArray &data = m_extensionData;
    int position = 0;
    while (position < data.size()) {
        const int space = data.indexOf(' ', position);
        bool ok = false;
        const int length = space < 0 ? 0 : data.mid(position, space - position).toInt(&ok);
        if (!ok || length <= space - position || length > data.size() - position
            || data.at(position + length - 1) != '\n') {
            lose();
            return;
        }
        const int equals = data.indexOf('=', space);
        const int end = position + length - 1;
        if (equals < 0 || equals > end) {
            lose();
            return;
        }
        const QByteArray key = data.mid(space + 1, equals - space - 1);
        const QByteArray value = data.mid(equals + 1, end - equals - 1);
        if (key == "path" || key == "GNU.sparse.name") {
            m_pending.hasPath = true;
            m_pending.pathFromPax = true;
            m_pending.path = cutAtNul(value, &m_pending.pathHasNul);
        } else if (key == "linkpath") {
            m_pending.hasLinkTarget = true;
            m_pending.linkTargetFromPax = true;
            m_pending.linkTarget = cutAtNul(value, &m_pending.linkTargetHasNul);
        } else if (key == "size") {
            bool sizeOk = false;
            m_pending.size = value.toLongLong(&sizeOk);
            if (!sizeOk || m_pending.size < 0) {
                lose();
                return;
            }
        }
        position += length;
    }
}

void VTarHeaderTap::lose()
{
    m_lost = true;
}

VStoredNames VTarHeaderTap::take(const char *path, const char *linkTarget)
{
    if (m_items.empty())
        return {};
    const Item item = m_items.front();
    m_items.pop_front();
    const bool linkMatches = linkTarget ? VStoredNames::readsAs(item.linkTarget, item.linkTargetFromPax, linkTarget)
                                        : item.linkTarget.isEmpty() || !item.linkTargetFromPax;
    if (!VStoredNames::readsAs(item.path, item.pathFromPax, path) || !linkMatches) {
        // Not the entry libarchive read: the tap has lost its way.
        m_lost = true;
        m_items.clear();
        return {};
    }
    VStoredNames names;
    names.known = true;
    names.path = item.path;
    names.pathHasNul = item.pathHasNul;
    if (linkTarget) {
        names.linkTarget = item.linkTarget;
        names.linkTargetHasNul = item.linkTargetHasNul;
    }
    return names;
}

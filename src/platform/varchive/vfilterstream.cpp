#include "private/vfilterstream_p.h"

#include <archive.h>
#include <archive_entry.h>

namespace
{
// Large blocks keep the number of read() calls low.
constexpr size_t ReadBlockSize = 1024 * 1024;
} // namespace

VFilterStream::VFilterStream(int fd, const QVector<FilterSupport> &filters)
    : m_fd(fd)
    , m_filters(filters)
{
}

VFilterStream::~VFilterStream()
{
    if (m_raw)
        archive_read_free(m_raw);
}

bool VFilterStream::open()
{
    m_raw = archive_read_new();
    if (!m_raw) {
        fail(tr("Out of memory"));
        return false;
    }
    // Anything but ARCHIVE_OK means libarchive would run an external program
    // for the filter, which an archive reader has no business starting.
    bool supported = archive_read_support_format_raw(m_raw) == ARCHIVE_OK;
    for (FilterSupport filter : m_filters)
        supported = supported && filter(m_raw) == ARCHIVE_OK;
    archive_entry *entry = nullptr;
    const int status = supported && archive_read_open_fd(m_raw, m_fd, ReadBlockSize) == ARCHIVE_OK
        ? archive_read_next_header(m_raw, &entry)
        : ARCHIVE_FATAL;
    // An empty file is an empty stream, which the tar reader says holds nothing.
    m_atEnd = status == ARCHIVE_EOF;
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) {
        fail(QString::fromLocal8Bit(archive_error_string(m_raw)));
        return false;
    }
    return true;
}

qint64 VFilterStream::compressedBytesRead() const
{
    return m_raw ? qint64(archive_filter_bytes(m_raw, -1)) : 0;
}

qint64 VFilterStream::nextBlock(const char **block)
{
    if (m_atEnd)
        return 0;
    if (!errorString().isEmpty())
        return -1;
    const void *data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // The raw format hands out the stream in order, from offset 0, without
    // holes; an empty block is not the end, which a size of 0 would tell the
    // tar reader.
    do {
        const int status = archive_read_data_block(m_raw, &data, &size, &offset);
        if (status == ARCHIVE_EOF) {
            m_atEnd = true;
            return 0;
        }
        if (status != ARCHIVE_OK)
            return fail(QString::fromLocal8Bit(archive_error_string(m_raw)));
    } while (size == 0);
    *block = static_cast<const char *>(data);
    return qint64(size);
}

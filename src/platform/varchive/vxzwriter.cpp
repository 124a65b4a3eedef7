/*
 * Compresses data handed over in pieces into one xz stream of separate blocks, encoded on several
 * threads, and writes it to a file descriptor that stays the caller's to close. The constructor
 * starts the encoder; write() and finish() set its input and leave the work to encode(), which
 * drains the output as it appears. finish() comes last: it flushes the remaining data and adds the
 * index and footer that VXzBlocks::open() looks for.
 */
#include "private/vxzwriter_p.h"

#include <QByteArray>

#include <lzma.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace
{
// VXzBlocks::open() declines blocks above a quarter of its memory, 8 MiB of the 32 MiB that
// VXzStream grants.
constexpr quint64 BlockSize = 4 * 1024 * 1024;
constexpr int MaxThreads = 8;
constexpr int OutputBlockSize = 1024 * 1024;
} // namespace

struct VXzWriter::State
{
    int fd = -1;
    lzma_stream xz = LZMA_STREAM_INIT;
    lzma_ret initialized = LZMA_PROG_ERROR;
    QByteArray output { OutputBlockSize, Qt::Uninitialized };
    QString errorString;
};

VXzWriter::VXzWriter(int fd)
    : m_state(new State)
{
    m_state->fd = fd;
    lzma_options_lzma lzma;
    if (lzma_lzma_preset(&lzma, LZMA_PRESET_DEFAULT)) {
        m_state->initialized = LZMA_OPTIONS_ERROR;
        return;
    }
    // Blocks are compressed independently, so no match reaches back past 4 MiB; the preset's 8 MiB
    // dictionary would only cost memory.
    lzma.dict_size = qMin<uint32_t>(lzma.dict_size, uint32_t(BlockSize));
    const lzma_filter filters[] = { { LZMA_FILTER_LZMA2, &lzma }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_mt options {};
    // hardware_concurrency() may return 0 when the count is unknown, which becomes 1; 16 becomes
    // 8.
    options.threads = uint32_t(qBound(1, int(std::thread::hardware_concurrency()), MaxThreads));
    options.block_size = BlockSize;
    options.filters = filters;
    options.check = LZMA_CHECK_CRC64;
    m_state->initialized = lzma_stream_encoder_mt(&m_state->xz, &options);
    if (m_state->initialized != LZMA_OK)
        m_state->errorString = tr("Cannot start the xz encoder");
}

VXzWriter::~VXzWriter()
{
    // Also valid when the encoder never started, since LZMA_STREAM_INIT set up the struct.
    lzma_end(&m_state->xz);
}

bool VXzWriter::write(const char *data, size_t size)
{
    if (m_state->initialized != LZMA_OK)
        return false;
    m_state->xz.next_in = reinterpret_cast<const uint8_t *>(data);
    m_state->xz.avail_in = size;
    return encode(LZMA_RUN);
}

bool VXzWriter::finish()
{
    if (m_state->initialized != LZMA_OK)
        return false;
    m_state->xz.next_in = nullptr;
    m_state->xz.avail_in = 0;
    return encode(LZMA_FINISH);
}

QString VXzWriter::errorString() const
{
    return m_state->errorString;
}

bool VXzWriter::encode(int action)
{
    State &s = *m_state;
    for (;;) {
        s.xz.next_out = reinterpret_cast<uint8_t *>(s.output.data());
        s.xz.avail_out = size_t(s.output.size());
        const lzma_ret status = lzma_code(&s.xz, lzma_action(action));
        if (status != LZMA_OK && status != LZMA_STREAM_END) {
            s.errorString = tr("The xz encoder failed (error %1)").arg(int(status));
            return false;
        }
        const char *data = s.output.constData();
        // With avail_out at 1048000 of 1048576, 576 bytes go out, all before the next round
        // overwrites the buffer.
        size_t left = size_t(s.output.size()) - s.xz.avail_out;
        while (left > 0) {
            const ssize_t written = ::write(s.fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0) {
                s.errorString = QString::fromLocal8Bit(std::strerror(errno));
                return false;
            }
            data += written;
            left -= size_t(written);
        }
        // With LZMA_RUN the encoder is done when it took all input and had
        // room left; with LZMA_FINISH when the stream has ended.
        if (status == LZMA_STREAM_END || (action == LZMA_RUN && s.xz.avail_in == 0 && s.xz.avail_out > 0))
            return true;
    }
}

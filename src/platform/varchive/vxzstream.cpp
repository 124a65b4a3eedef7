#include "private/vxzstream_p.h"

#include "private/vxzblocks_p.h"

#include <QByteArray>

#include <lzma.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int InputBlockSize = 1024 * 1024;
constexpr int OutputBlockSize = 1024 * 1024;
// What the decoding threads may take together before the decoder uses fewer
// of them. For blocks of 4 MiB that is three threads of VXzBlocks, which
// takes a block's buffer and a dictionary as large for each and two buffers
// more, where liblzma's decoder, which counts the dictionary the block header
// names and the compressed block too, runs two. With the write pool's data
// and the process's own 16 MiB, an install stays under 64 MiB.
constexpr quint64 ThreadingMemoryLimit = 32 * 1024 * 1024;

QString reason(lzma_ret status)
{
    switch (status) {
    case LZMA_MEM_ERROR:
        return VXzStream::tr("out of memory");
    case LZMA_FORMAT_ERROR:
        return VXzStream::tr("it is not in the xz format");
    case LZMA_OPTIONS_ERROR:
        return VXzStream::tr("it uses options that are not supported");
    case LZMA_DATA_ERROR:
        return VXzStream::tr("the compressed data is corrupt");
    case LZMA_BUF_ERROR:
        return VXzStream::tr("the compressed data ends early");
    default:
        return VXzStream::tr("error %1").arg(int(status));
    }
}
} // namespace

struct VXzStream::State
{
    int fd = -1;
    lzma_stream xz = LZMA_STREAM_INIT;
    lzma_ret initialized = LZMA_PROG_ERROR;
    QByteArray input { InputBlockSize, Qt::Uninitialized };
    QByteArray output { OutputBlockSize, Qt::Uninitialized };
    qint64 inputRead = 0;
    bool inputAtEnd = false;
    bool finished = false;
    bool failed = false;
    //! The blocks decoded on several threads, where the file allows it.
    std::unique_ptr<VXzBlocks> blocks;
};

VXzStream::VXzStream(int fd, int threads)
    : m_state(new State)
{
    m_state->fd = fd;
    if (threads <= 1) {
        // One thread: decoded on the caller's, as libarchive's filter does.
        m_state->initialized = lzma_stream_decoder(&m_state->xz, UINT64_MAX, LZMA_CONCATENATED);
        return;
    }
    struct stat file;
    if (::lseek(fd, 0, SEEK_CUR) == 0 && ::fstat(fd, &file) == 0)
        m_state->blocks = VXzBlocks::open(fd, file.st_size, threads, qint64(ThreadingMemoryLimit));
    if (m_state->blocks)
        return;
    lzma_mt options {};
    // As xz reads them: streams one after the other are one file.
    options.flags = LZMA_CONCATENATED;
    options.threads = uint32_t(qMax(1, threads));
    options.memlimit_threading = ThreadingMemoryLimit;
    // Never refuse for memory: past the limit above the decoder runs on one
    // thread, which takes what a single-threaded decoder takes.
    options.memlimit_stop = UINT64_MAX;
    m_state->initialized = lzma_stream_decoder_mt(&m_state->xz, &options);
}

VXzStream::~VXzStream()
{
    lzma_end(&m_state->xz);
}

bool VXzStream::isXz(int fd)
{
    static const unsigned char magic[6] = { 0xfd, '7', 'z', 'X', 'Z', 0x00 };
    unsigned char head[sizeof magic];
    return ::pread(fd, head, sizeof head, ::lseek(fd, 0, SEEK_CUR)) == qint64(sizeof head)
        && std::equal(head, head + sizeof head, magic);
}

qint64 VXzStream::compressedBytesRead() const
{
    if (m_state->blocks)
        return m_state->blocks->compressedBytesRead();
    return m_state->inputRead - qint64(m_state->xz.avail_in);
}

qint64 VXzStream::nextBlock(const char **block)
{
    State &s = *m_state;
    if (s.blocks) {
        const qint64 size = s.blocks->next(block);
        if (size >= 0)
            return size;
        const VXzBlocks::Failure failure = s.blocks->failure();
        if (failure.errorNumber != 0)
            return fail(qt_error_string(failure.errorNumber));
        return fail(tr("the xz data is damaged: %1").arg(reason(lzma_ret(failure.status))));
    }
    if (s.initialized != LZMA_OK)
        return fail(tr("the xz data cannot be read: %1").arg(reason(s.initialized)));
    if (s.failed)
        return -1;
    lzma_stream &xz = s.xz;
    xz.next_out = reinterpret_cast<uint8_t *>(s.output.data());
    const size_t room = nextBlockRoom(size_t(s.output.size()));
    xz.avail_out = room;
    while (!s.finished && xz.avail_out == room) {
        if (xz.avail_in == 0 && !s.inputAtEnd && !fillInput())
            return -1;
        const lzma_ret status = lzma_code(&xz, s.inputAtEnd ? LZMA_FINISH : LZMA_RUN);
        if (status == LZMA_STREAM_END) {
            s.finished = true;
        } else if (status != LZMA_OK) {
            return fail(tr("the xz data is damaged: %1").arg(reason(status)));
        }
    }
    *block = s.output.constData();
    return qint64(room - xz.avail_out);
}

std::shared_ptr<const void> VXzStream::blockKeeper() const
{
    return m_state->blocks ? m_state->blocks->lease() : nullptr;
}

bool VXzStream::fillInput()
{
    State &s = *m_state;
    for (;;) {
        const ssize_t got = ::read(s.fd, s.input.data(), size_t(s.input.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            fail(qt_error_string(errno));
            return false;
        }
        s.inputAtEnd = got == 0;
        s.inputRead += got;
        s.xz.next_in = reinterpret_cast<const uint8_t *>(s.input.constData());
        s.xz.avail_in = size_t(got);
        return true;
    }
}

qint64 VXzStream::fail(const QString &message)
{
    m_state->failed = true;
    return VTarInput::fail(message);
}

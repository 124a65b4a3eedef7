#include "private/vgzipstream_p.h"

#include "private/vinflate_p.h"
#include "private/vreadahead_p.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace
{
// As large as the blocks read from an archive file that is not gzip.
constexpr int InputBlockSize = 1024 * 1024;
constexpr int OutputBlockSize = 1024 * 1024;
// Blocks inflated ahead of the tar reader, or still lent to the writers.
constexpr int AheadBlocks = 6;
} // namespace

struct VGzipStream::State
{
    int fd = -1;
    VInflate inflate { VInflate::Format::Gzip };
    QByteArray input { InputBlockSize, Qt::Uninitialized };
    QByteArray output { OutputBlockSize, Qt::Uninitialized };
    //! The input read but not yet inflated.
    const char *next = nullptr;
    size_t inputLeft = 0;
    qint64 inputRead = 0;
    bool inputAtEnd = false;
    //! A member ended and the next one, if any, has not begun.
    bool betweenMembers = false;
    bool finished = false;
    bool failed = false;
    //! Why the thread that inflates ahead failed.
    QString aheadFailure;
    //! Inflates on a thread of its own, ahead of the reader, where asked.
    std::unique_ptr<VReadAhead> ahead;
};

VGzipStream::VGzipStream(int fd, int threads)
    : m_state(new State)
{
    m_state->fd = fd;
    if (threads > 1) {
        State &s = *m_state;
        s.ahead = std::make_unique<VReadAhead>(
            [this](char *buffer, size_t capacity) { return inflateInto(buffer, capacity); },
            [&s] { return s.inputRead - qint64(s.inputLeft); }, AheadBlocks, size_t(OutputBlockSize));
    }
}

VGzipStream::~VGzipStream()
{
    // The thread inflates with the state below: it stops first.
    m_state->ahead.reset();
}

bool VGzipStream::isGzip(int fd)
{
    unsigned char magic[2];
    return ::pread(fd, magic, sizeof magic, ::lseek(fd, 0, SEEK_CUR)) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

qint64 VGzipStream::compressedBytesRead() const
{
    if (m_state->ahead)
        return m_state->ahead->position();
    return m_state->inputRead - qint64(m_state->inputLeft);
}

qint64 VGzipStream::nextBlock(const char **block)
{
    State &s = *m_state;
    if (s.ahead) {
        const qint64 size = s.ahead->next(block);
        // The thread's failure, told to the reader once it reaches it.
        return size < 0 ? VTarInput::fail(s.aheadFailure) : size;
    }
    *block = s.output.constData();
    return inflateInto(s.output.data(), size_t(s.output.size()));
}

std::shared_ptr<const void> VGzipStream::blockKeeper() const
{
    return m_state->ahead ? m_state->ahead->lease() : nullptr;
}

qint64 VGzipStream::inflateInto(char *output, size_t capacity)
{
    State &s = *m_state;
    if (s.failed)
        return -1;
    size_t made = 0;
    while (!s.finished && made == 0) {
        if (s.inputLeft == 0 && !fillInput())
            return -1;
        if (s.betweenMembers) {
            if (s.inputLeft == 0 || onlyPaddingFollows()) {
                s.finished = true;
                break;
            }
            if (s.failed)
                return -1;
            s.inflate.reset();
            s.betweenMembers = false;
        }
        if (s.inputLeft == 0)
            return fail(tr("the compressed data ends early"));
        made = nextBlockRoom(capacity);
        const VInflate::Status status = s.inflate.inflate(&s.next, &s.inputLeft, output, &made);
        if (status == VInflate::Status::StreamEnd) {
            s.betweenMembers = true;
        } else if (status == VInflate::Status::Failed) {
            // The inflater names the check that failed ("incorrect data check"
            // for the CRC-32, "incorrect length check" for the length).
            return fail(tr("the gzip data is damaged: %1").arg(s.inflate.errorString()));
        }
    }
    return qint64(made);
}

bool VGzipStream::fillInput()
{
    State &s = *m_state;
    if (s.inputAtEnd)
        return true;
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
        s.next = s.input.constData();
        s.inputLeft = size_t(got);
        return true;
    }
}

bool VGzipStream::onlyPaddingFollows()
{
    State &s = *m_state;
    // Another member starts with the magic bytes, never with a zero.
    if (*s.next != 0)
        return false;
    for (;;) {
        for (; s.inputLeft > 0; ++s.next, --s.inputLeft) {
            if (*s.next != 0) {
                fail(tr("data follows the compressed data"));
                return false;
            }
        }
        if (!fillInput())
            return false;
        if (s.inputLeft == 0)
            return true;
    }
}

qint64 VGzipStream::fail(const QString &message)
{
    m_state->failed = true;
    // On the thread that inflates ahead, the message waits for the reader.
    if (m_state->ahead) {
        m_state->aheadFailure = message;
        return -1;
    }
    return VTarInput::fail(message);
}

#include "private/vgzipstream_p.h"

#include "private/vinflate_p.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace
{
// As large as the blocks read from an archive file that is not gzip.
constexpr int InputBlockSize = 1024 * 1024;
constexpr int OutputBlockSize = 1024 * 1024;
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
};

VGzipStream::VGzipStream(int fd)
    : m_state(new State)
{
    m_state->fd = fd;
}

VGzipStream::~VGzipStream() = default;

bool VGzipStream::isGzip(int fd)
{
    unsigned char magic[2];
    return ::pread(fd, magic, sizeof magic, ::lseek(fd, 0, SEEK_CUR)) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

qint64 VGzipStream::compressedBytesRead() const
{
    return m_state->inputRead - qint64(m_state->inputLeft);
}

qint64 VGzipStream::nextBlock(const char **block)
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
        made = nextBlockRoom(size_t(s.output.size()));
        const VInflate::Status status = s.inflate.inflate(&s.next, &s.inputLeft, s.output.data(), &made);
        if (status == VInflate::Status::StreamEnd) {
            s.betweenMembers = true;
        } else if (status == VInflate::Status::Failed) {
            // The inflater names the check that failed ("incorrect data check"
            // for the CRC-32, "incorrect length check" for the length).
            return fail(tr("the gzip data is damaged: %1").arg(s.inflate.errorString()));
        }
    }
    *block = s.output.constData();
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
    return VTarInput::fail(message);
}

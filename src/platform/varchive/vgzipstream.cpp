#include "private/vgzipstream_p.h"

#include <QByteArray>

#include <zlib.h>

#include <cerrno>
#include <unistd.h>

namespace
{
// As large as the blocks read from an archive file that is not gzip.
constexpr int InputBlockSize = 1024 * 1024;
constexpr int OutputBlockSize = 1024 * 1024;
// 15: the largest window; +16: the gzip format, header and trailer checked.
constexpr int GzipWindowBits = 15 + 16;
} // namespace

struct VGzipStream::State
{
    int fd = -1;
    z_stream zlib {};
    bool zlibReady = false;
    QByteArray input { InputBlockSize, Qt::Uninitialized };
    QByteArray output { OutputBlockSize, Qt::Uninitialized };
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
    m_state->zlibReady = inflateInit2(&m_state->zlib, GzipWindowBits) == Z_OK;
}

VGzipStream::~VGzipStream()
{
    if (m_state->zlibReady)
        inflateEnd(&m_state->zlib);
}

bool VGzipStream::isGzip(int fd)
{
    unsigned char magic[2];
    return ::pread(fd, magic, sizeof magic, ::lseek(fd, 0, SEEK_CUR)) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

qint64 VGzipStream::compressedBytesRead() const
{
    return m_state->inputRead - qint64(m_state->zlib.avail_in);
}

qint64 VGzipStream::nextBlock(const char **block)
{
    State &s = *m_state;
    if (!s.zlibReady)
        return fail(tr("Out of memory"));
    if (s.failed)
        return -1;
    z_stream &z = s.zlib;
    z.next_out = reinterpret_cast<Bytef *>(s.output.data());
    z.avail_out = uInt(s.output.size());
    while (!s.finished && z.avail_out == uInt(s.output.size())) {
        if (z.avail_in == 0 && !fillInput())
            return -1;
        if (s.betweenMembers) {
            if (z.avail_in == 0 || onlyPaddingFollows()) {
                s.finished = true;
                break;
            }
            if (s.failed)
                return -1;
            inflateReset(&z);
            s.betweenMembers = false;
        }
        if (z.avail_in == 0)
            return fail(tr("the compressed data ends early"));
        const int status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            s.betweenMembers = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            // Z_DATA_ERROR names the check that failed ("incorrect data check"
            // for the CRC-32, "incorrect length check" for the length).
            return fail(tr("the gzip data is damaged: %1").arg(QString::fromLatin1(z.msg ? z.msg : "")));
        }
    }
    *block = s.output.constData();
    return qint64(s.output.size()) - qint64(z.avail_out);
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
        s.zlib.next_in = reinterpret_cast<Bytef *>(s.input.data());
        s.zlib.avail_in = uInt(got);
        return true;
    }
}

bool VGzipStream::onlyPaddingFollows()
{
    State &s = *m_state;
    // Another member starts with the magic bytes, never with a zero.
    if (*s.zlib.next_in != 0)
        return false;
    for (;;) {
        for (; s.zlib.avail_in > 0; ++s.zlib.next_in, --s.zlib.avail_in) {
            if (*s.zlib.next_in != 0) {
                fail(tr("data follows the compressed data"));
                return false;
            }
        }
        if (!fillInput())
            return false;
        if (s.zlib.avail_in == 0)
            return true;
    }
}

qint64 VGzipStream::fail(const QString &message)
{
    m_state->failed = true;
    return VTarInput::fail(message);
}

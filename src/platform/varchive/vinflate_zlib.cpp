/*
 * Inflates gzip or raw deflate data through one zlib stream, moving the caller's input pointer and
 * counts by what each call used and made. For gzip, zlib checks header and trailer itself; for raw
 * deflate, the CRC-32 is summed here over the output. A failure sticks: later calls return Failed
 * and make nothing.
 */
#include "private/vinflate_p.h"

#include <zlib.h>

#include <limits>

namespace
{
// 15: the largest window; +16: the gzip format, header and trailer checked
// by zlib; negative: raw deflate data.
constexpr int GzipWindowBits = 15 + 16;
constexpr int DeflateWindowBits = -15;
} // namespace

struct VInflate::State
{
    Format format = Format::Gzip;
    z_stream zlib {};
    // Whether inflateInit2() succeeded, and so whether there is anything for inflateEnd() to free.
    bool ready = false;
    bool failed = false;
    // Summed for raw deflate only; it stays 0 for gzip.
    quint32 crc = 0;
    QString errorString;
};

VInflate::VInflate(Format format)
    : d(new State)
{
    d->format = format;
    d->ready = inflateInit2(&d->zlib, format == Format::Gzip ? GzipWindowBits : DeflateWindowBits) == Z_OK;
}

VInflate::~VInflate()
{
    if (d->ready)
        inflateEnd(&d->zlib);
}

VInflate::Status VInflate::inflate(const char **input, size_t *inputSize, char *output, size_t *outputSize)
{
    if (!d->ready) {
        d->errorString = tr("Out of memory");
        d->failed = true;
    }
    if (d->failed) {
        *outputSize = 0;
        return Status::Failed;
    }
    constexpr size_t largest = std::numeric_limits<uInt>::max();
    z_stream &z = d->zlib;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*input));
    // zlib counts in uInt: of a larger buffer one call uses only a part, and the counts handed
    // back tell the caller what is left.
    z.avail_in = uInt(qMin(*inputSize, largest));
    z.next_out = reinterpret_cast<Bytef *>(output);
    z.avail_out = uInt(qMin(*outputSize, largest));
    const uInt inputGiven = z.avail_in;
    const uInt room = z.avail_out;
    const int status = ::inflate(&z, Z_NO_FLUSH);
    *input += inputGiven - z.avail_in;
    *inputSize -= inputGiven - z.avail_in;
    *outputSize = room - z.avail_out;
    // *outputSize now holds the bytes made, so the sum takes in just this call's output.
    if (d->format == Format::Deflate)
        d->crc = quint32(crc32_z(d->crc, reinterpret_cast<const Bytef *>(output), *outputSize));
    if (status == Z_STREAM_END)
        return Status::StreamEnd;
    // Z_BUF_ERROR only means that no progress was possible for want of input or room; the stream
    // can go on.
    if (status == Z_OK || status == Z_BUF_ERROR)
        return Status::Ok;
    // Z_DATA_ERROR names the check that failed: "incorrect data check" for
    // the CRC-32, "incorrect length check" for the length.
    d->errorString = QString::fromLatin1(z.msg ? z.msg : "");
    d->failed = true;
    return Status::Failed;
}

void VInflate::reset()
{
    // Keeps the window bits and the allocated state, so the next gzip member needs no new
    // inflateInit2().
    inflateReset(&d->zlib);
    d->crc = 0;
}

quint32 VInflate::crc() const
{
    return d->crc;
}

QString VInflate::errorString() const
{
    return d->errorString;
}

QString VInflate::library()
{
    return QStringLiteral("zlib");
}

quint32 VInflate::updateCrc(quint32 crc, const char *data, size_t size)
{
    return quint32(crc32_z(crc, reinterpret_cast<const Bytef *>(data), size));
}

#include "private/vinflate_p.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <QtEndian>

#include <cstring>
#include <limits>

namespace
{
constexpr int TrailerSize = 8;

// ISA-L's failures in zlib's words, so that damage reads the same on either.
const char *reason(int status)
{
    switch (status) {
    case ISAL_INVALID_WRAPPER:
        return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD:
        return "unknown compression method";
    case ISAL_INVALID_BLOCK:
        return "invalid block type";
    case ISAL_INVALID_SYMBOL:
        return "invalid code";
    case ISAL_INVALID_LOOKBACK:
        return "invalid distance too far back";
    default:
        return "invalid data";
    }
}
} // namespace

struct VInflate::State
{
    enum class Phase { Header, Body, Trailer };

    Format format = Format::Gzip;
    Phase phase = Phase::Header;
    inflate_state isal;
    isal_gzip_header header;
    //! The member's trailer, CRC-32 then length, as far as it has come.
    unsigned char trailer[TrailerSize];
    int trailerSize = 0;
    bool failed = false;
    QString errorString;

    void start()
    {
        isal_inflate_reset(&isal);
        isal_gzip_header_init(&header);
        // The header is read by isal_read_gzip_header() and the trailer here,
        // so that the CRC-32 and the length each fail in their own words;
        // ISA-L only computes the CRC-32 of the data.
        isal.crc_flag = ISAL_GZIP_NO_HDR;
        phase = format == Format::Gzip ? Phase::Header : Phase::Body;
        trailerSize = 0;
    }

    void fail(const char *why)
    {
        errorString = QString::fromLatin1(why);
        failed = true;
    }

    // At the end of the deflate data ISA-L has read up to eight bytes past it
    // into its bit buffer: the first bytes of the trailer, which go back here.
    void takeBufferedBytes()
    {
        quint64 bits = isal.read_in >> (isal.read_in_length % 8);
        for (int left = isal.read_in_length / 8; left > 0 && trailerSize < TrailerSize; --left) {
            trailer[trailerSize++] = static_cast<unsigned char>(bits & 0xff);
            bits >>= 8;
        }
        isal.read_in = 0;
        isal.read_in_length = 0;
    }

    bool checkTrailer()
    {
        if (qFromLittleEndian<quint32>(trailer) != isal.crc)
            fail("incorrect data check");
        else if (qFromLittleEndian<quint32>(trailer + 4) != isal.total_out)
            fail("incorrect length check");
        return !failed;
    }
};

VInflate::VInflate(Format format)
    : d(new State)
{
    d->format = format;
    isal_inflate_init(&d->isal);
    d->start();
}

VInflate::~VInflate() = default;

VInflate::Status VInflate::inflate(const char **input, size_t *inputSize, char *output, size_t *outputSize)
{
    const size_t room = *outputSize;
    *outputSize = 0;
    if (d->failed)
        return Status::Failed;
    constexpr size_t largest = std::numeric_limits<uint32_t>::max();
    inflate_state &s = d->isal;
    for (;;) {
        s.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(*input));
        s.avail_in = uint32_t(qMin(*inputSize, largest));
        const uint32_t given = s.avail_in;
        int status = ISAL_DECOMP_OK;
        if (d->phase == State::Phase::Header) {
            status = isal_read_gzip_header(&s, &d->header);
        } else if (d->phase == State::Phase::Body) {
            s.next_out = reinterpret_cast<uint8_t *>(output + *outputSize);
            s.avail_out = uint32_t(qMin(room - *outputSize, largest));
            const uint32_t before = s.avail_out;
            status = isal_inflate(&s);
            *outputSize += before - s.avail_out;
        }
        *input += given - s.avail_in;
        *inputSize -= given - s.avail_in;

        switch (d->phase) {
        case State::Phase::Header:
            if (status == ISAL_END_INPUT)
                return Status::Ok;
            if (status != ISAL_DECOMP_OK) {
                d->fail(status == ISAL_INCORRECT_CHECKSUM ? "header crc mismatch" : reason(status));
                return Status::Failed;
            }
            d->phase = State::Phase::Body;
            continue;
        case State::Phase::Body:
            if (status < 0) {
                d->fail(reason(status));
                return Status::Failed;
            }
            if (s.block_state != ISAL_BLOCK_FINISH)
                return Status::Ok;
            if (d->format == Format::Deflate)
                return Status::StreamEnd;
            d->takeBufferedBytes();
            d->phase = State::Phase::Trailer;
            break;
        case State::Phase::Trailer:
            break;
        }
        // The trailer, from the bit buffer and then from the input.
        while (d->trailerSize<TrailerSize && * inputSize> 0) {
            d->trailer[d->trailerSize++] = static_cast<unsigned char>(**input);
            ++*input;
            --*inputSize;
        }
        if (d->trailerSize < TrailerSize)
            return Status::Ok;
        return d->checkTrailer() ? Status::StreamEnd : Status::Failed;
    }
}

void VInflate::reset()
{
    d->start();
}

quint32 VInflate::crc() const
{
    return d->isal.crc;
}

QString VInflate::errorString() const
{
    return d->errorString;
}

QString VInflate::library()
{
    return QStringLiteral("ISA-L");
}

quint32 VInflate::updateCrc(quint32 crc, const char *data, size_t size)
{
    // The gzip CRC-32, continued from crc as zlib's crc32() continues it.
    while (size > 0) {
        const size_t chunk = qMin<size_t>(size, std::numeric_limits<uint32_t>::max());
        crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char *>(data), chunk);
        data += chunk;
        size -= chunk;
    }
    return crc;
}

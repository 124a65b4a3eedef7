#pragma once

// Internal to VArchive: not API, never installed.

#include <QCoreApplication>
#include <QString>

#include <memory>

/**
 * Deflate decompression with the check of what it makes: the members of a
 * gzip file, each with its CRC-32 and length compared with its trailer, or
 * the raw deflate data of a zip entry, whose CRC-32 crc() gives for the
 * caller to compare with the zip's headers.
 *
 * Built on ISA-L where the build found it (its inflate takes a third to two
 * thirds of zlib's time, its CRC the processor's carry-less multiplication),
 * else on zlib: the build picks one of two source files. Both give the same
 * data and name the same checks in the same words ("incorrect data check",
 * "incorrect length check", "incorrect header check"), so that a damaged
 * archive fails alike on either.
 */
class VInflate
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    enum class Format {
        //! A gzip member: its header, deflate data and trailer.
        Gzip,
        //! Deflate data without header or trailer, as in a zip entry.
        Deflate,
    };

    enum class Status {
        //! The input is used up or the output full: call again.
        Ok,
        //! The member or the deflate data ends here; any input after it is
        //! left unread.
        StreamEnd,
        //! Damaged data (errorString() says how), or no memory.
        Failed,
    };

    explicit VInflate(Format format);
    ~VInflate();
    Q_DISABLE_COPY(VInflate)

    /**
     * Decompresses the *inputSize bytes at *input into the *outputSize bytes
     * of room at output: on return *input and *inputSize tell the input left,
     * *outputSize the bytes made. After Failed, every later call fails.
     */
    Status inflate(const char **input, size_t *inputSize, char *output, size_t *outputSize);
    //! Starts another member or another stream.
    void reset();
    //! The CRC-32 of what the stream made since it started.
    quint32 crc() const;
    //! How the data is damaged, as the checks name it.
    QString errorString() const;

    //! The library it is built on: "ISA-L" or "zlib".
    static QString library();
    //! crc, the CRC-32 of some bytes, updated with size more at data.
    static quint32 updateCrc(quint32 crc, const char *data, size_t size);

private:
    struct State;
    const std::unique_ptr<State> d;
};

#pragma once

// Internal to VArchive: not API, never installed.

#include <QString>

#include <memory>

struct archive;
class VTarHeaderTap;

/**
 * The uncompressed bytes of a tar file, handed to libarchive's tar reader
 * block after block, and to a VTarHeaderTap before it, which so sees every
 * header libarchive reads.
 *
 * The tar reader stops at the end-of-archive blocks, before the end of the
 * compressed stream: finish() decompresses the rest, so that the checks at
 * the end of the stream (the CRC-32 and length of the last gzip member, the
 * check of the last xz block) are made too.
 */
class VTarInput
{
public:
    VTarInput();
    virtual ~VTarInput();

    //! Opens reader, a tar reader without filters, on the uncompressed bytes;
    //! false with the reader's error.
    bool openReader(archive *reader, VTarHeaderTap *tap);
    //! Reads the stream to its end, checking it; false and errorString() when
    //! it is damaged.
    bool finish();

    //! Why the stream failed, or an empty string.
    QString errorString() const { return m_errorString; }
    //! Bytes of the archive file consumed so far.
    virtual qint64 compressedBytesRead() const = 0;
    //! What keeps the size uncompressed bytes at data, which the tar reader
    //! handed out, valid after it reads on, as long as it is held; null
    //! where the stream reuses its buffer, and the bytes must be copied.
    std::shared_ptr<const void> keeperOf(const char *data, size_t size) const;

protected:
    //! The next block of uncompressed data: its size, 0 at the end, -1 when
    //! the data is damaged or cannot be read (with fail()).
    virtual qint64 nextBlock(const char **block) = 0;
    qint64 fail(const QString &message);
    //! How much of an output block of capacity bytes the next block may
    //! fill: a few KiB at first, twice as much each time, then all of it. A
    //! pass that stops at the first entries (reading the metadata, the
    //! check of the first header) so decompresses little more than it reads.
    size_t nextBlockRoom(size_t capacity);
    //! What keeps the block that nextBlock() returned last valid, or null.
    virtual std::shared_ptr<const void> blockKeeper() const;

private:
    //! A block handed to the tar reader, which may still point into it.
    struct Lent
    {
        const char *data = nullptr;
        size_t size = 0;
        std::shared_ptr<const void> keeper;
    };

    VTarHeaderTap *m_tap = nullptr;
    //! The last block and the one before.
    Lent m_lent[2];
    size_t m_room;
    QString m_errorString;
};

#pragma once

// Internal to VArchive: not API, never installed.

#include "vtarinput_p.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

/**
 * The decompressed data of a gzip file, handed to libarchive's tar reader in
 * place of libarchive's own gzip filter. That filter never compares the CRC-32
 * and the length that end each gzip member with the data it produced, so a
 * changed byte in the compressed data would be extracted as a changed file;
 * VInflate checks both, with ISA-L or zlib.
 *
 * A file of several members (concatenated gzip files) is read member after
 * member, each checked. After the last member only zero bytes may follow (the
 * padding of a tape block); anything else is damage, as it is for gzip -t.
 */
class VGzipStream : public VTarInput
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    //! Reads the gzip file open at fd, from its current position; with more
    //! than one thread, it inflates on a thread of its own, ahead of the
    //! tar reader, and lends its blocks (blockKeeper()).
    explicit VGzipStream(int fd, int threads = 1);
    ~VGzipStream() override;

    //! True when the file at fd starts with the gzip magic bytes; the
    //! position of fd is left where it was.
    static bool isGzip(int fd);

    qint64 compressedBytesRead() const override;

protected:
    qint64 nextBlock(const char **block) override;
    std::shared_ptr<const void> blockKeeper() const override;

private:
    Q_DISABLE_COPY(VGzipStream)
    struct State;

    //! Inflates the next data into the capacity bytes at output: their
    //! size, 0 at the end, -1 when the data is damaged.
    qint64 inflateInto(char *output, size_t capacity);
    bool fillInput();
    //! Called between members: true when zero bytes fill the file to its end.
    bool onlyPaddingFollows();
    qint64 fail(const QString &message);

    const std::unique_ptr<State> m_state;
};

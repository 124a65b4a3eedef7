#pragma once

// Internal to VArchive: not API, never installed.

#include <QCoreApplication>
#include <QString>

#include <memory>

struct archive;

/**
 * The decompressed data of a gzip file, handed to libarchive's tar reader in
 * place of libarchive's own gzip filter. That filter never compares the CRC-32
 * and the length that end each gzip member with the data it produced, so a
 * changed byte in the compressed data would be extracted as a changed file;
 * zlib checks both when it reads the gzip format itself, and so it does here.
 *
 * A file of several members (concatenated gzip files) is read member after
 * member, each checked. After the last member only zero bytes may follow (the
 * padding of a tape block); anything else is damage, as it is for gzip -t.
 *
 * The tar reader stops at the end-of-archive blocks, before the stream's end:
 * finish() decompresses and checks the rest.
 */
class VGzipStream
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    //! Reads the gzip file open at fd, from its current position.
    explicit VGzipStream(int fd);
    ~VGzipStream();

    //! True when the file at fd starts with the gzip magic bytes; the
    //! position of fd is left where it was.
    static bool isGzip(int fd);

    //! Opens reader on the decompressed stream; false with the reader's error.
    bool openReader(archive *reader);
    //! Reads the stream to its end, checking every member; false and
    //! errorString() when the data is damaged.
    bool finish();
    QString errorString() const { return m_errorString; }

    //! Bytes of the compressed file consumed so far.
    qint64 compressedBytesRead() const;

private:
    Q_DISABLE_COPY(VGzipStream)
    struct State;

    //! The next block of decompressed data: its size, 0 at the end, -1 on damage.
    qint64 nextBlock(const char **block);
    bool fillInput();
    //! Called between members: true when zero bytes fill the file to its end.
    bool onlyPaddingFollows();
    qint64 fail(const QString &message);

    const std::unique_ptr<State> m_state;
    QString m_errorString;
};

#pragma once

// Internal to VArchive: not API, never installed.

#include "vtarinput_p.h"

#include <QCoreApplication>
#include <QVector>

struct archive;

/**
 * The uncompressed bytes of a tar file as libarchive's own filters make them
 * (bzip2, xz, lzma, or none for a plain tar): a second reader, of libarchive's
 * "raw" format, decompresses, and the tar reader reads what it gives. Put
 * between the two, the tap sees every header, and finish() reads the
 * compressed stream to its end, where xz and bzip2 keep the check of their
 * last block.
 */
class VFilterStream : public VTarInput
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    using FilterSupport = int (*)(archive *);

    //! Reads the file open at fd, from its start, through the filters given
    //! (libarchive recognises which one applies, if any).
    VFilterStream(int fd, const QVector<FilterSupport> &filters);
    ~VFilterStream() override;

    //! False, with errorString(), when the filters cannot be set up or the
    //! file cannot be read.
    bool open();

    qint64 compressedBytesRead() const override;

protected:
    qint64 nextBlock(const char **block) override;

private:
    Q_DISABLE_COPY(VFilterStream)

    const int m_fd;
    const QVector<FilterSupport> m_filters;
    archive *m_raw = nullptr;
    bool m_atEnd = false;
};

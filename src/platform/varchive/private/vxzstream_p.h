#pragma once

// Internal to VArchive: not API, never installed.

#include "vtarinput_p.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

/**
 * The uncompressed data of an xz file, decoded on several threads: an xz
 * file made of several blocks whose headers give their sizes (what
 * multi-threaded encoders make, "xz -T0" and trovetool --pack among them)
 * decodes its blocks in parallel, by VXzBlocks where the file is one stream,
 * by liblzma's threaded decoder otherwise; any other xz file decodes on one
 * thread, as libarchive's own filter would. The check of every block and the
 * index are verified; several streams one after the other are read as one,
 * as xz does.
 *
 * The threads take memory for the blocks they decode: past a bound the
 * decoder uses fewer, down to one, so that an install stays small. The
 * blocks of VXzBlocks are lent to whoever writes them (blockKeeper()).
 */
class VXzStream : public VTarInput
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    //! Reads the xz file open at fd, from its current position, with up to
    //! threads threads.
    VXzStream(int fd, int threads);
    ~VXzStream() override;

    //! True when the file at fd starts with the xz magic bytes; the position
    //! of fd is left where it was.
    static bool isXz(int fd);

    qint64 compressedBytesRead() const override;

protected:
    qint64 nextBlock(const char **block) override;
    std::shared_ptr<const void> blockKeeper() const override;

private:
    Q_DISABLE_COPY(VXzStream)
    struct State;

    bool fillInput();
    qint64 fail(const QString &message);

    const std::unique_ptr<State> m_state;
};

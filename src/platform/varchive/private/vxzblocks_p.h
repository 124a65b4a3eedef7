#pragma once

// Internal to VArchive: not API, never installed.

#include <QtGlobal>

#include <memory>

/**
 * The blocks of an xz file decoded on several threads, each into a buffer of
 * its own, and handed out in file order as they are decoded: the reader of
 * the first block starts while the threads decode the ones after it.
 *
 * It takes a file of one stream whose index lists its blocks (what
 * multi-threaded encoders make, "xz -T0" and trovetool --pack among them)
 * and whose blocks are small enough to be held whole a few at a time; open()
 * returns null for any other file, which a sequential decoder reads. Every
 * check is made: the stream's header and footer agree, the index accounts
 * for every byte of the file, each block's header, sizes, padding and check
 * are verified as it is decoded.
 *
 * The memory it takes is bounded: a block's data and its decoder's
 * dictionary for each thread, and one buffer more for the block being read.
 * A dictionary takes no more than the block it decodes, as every block
 * starts afresh. A block's buffer is lent, not copied: whoever holds its
 * lease() keeps it from being reused, so that the writers of a file can take
 * the data as it is.
 */
class VXzBlocks
{
public:
    //! Why next() failed: an lzma_ret, or LZMA_OK when reading the file failed with errorNumber.
    struct Failure
    {
        int status = 0;
        int errorNumber = 0;
    };

    /**
     * The decoder of the xz file open at fd, of size bytes, on at most
     * threads threads whose buffers and dictionaries take at most memory
     * bytes together; null when the file is not one this decoder takes, or
     * fewer than two threads would fit.
     */
    static std::unique_ptr<VXzBlocks> open(int fd, qint64 size, int threads, qint64 memory);
    ~VXzBlocks();
    Q_DISABLE_COPY(VXzBlocks)

    /**
     * The next piece of uncompressed data, valid until the next call: its
     * size, 0 at the end, -1 with failure() when a block is damaged or
     * cannot be read. The pieces before the failing block come first.
     */
    qint64 next(const char **data);
    //! Keeps the buffer of the data the last next() handed out, while held.
    std::shared_ptr<const void> lease() const;
    Failure failure() const;
    //! Bytes of the file that the pieces handed out so far were decoded from.
    qint64 compressedBytesRead() const;
    //! The threads that decode.
    int threadCount() const;

private:
    struct State;
    explicit VXzBlocks(std::shared_ptr<State> state);
    void work();

    //! Shared with the leases, which may outlive the decoder.
    const std::shared_ptr<State> d;
    std::shared_ptr<const void> m_lease;
};

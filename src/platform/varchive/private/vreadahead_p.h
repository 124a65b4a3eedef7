#pragma once

// Internal to VArchive: not API, never installed.

#include <QtGlobal>

#include <functional>
#include <memory>

/**
 * Blocks of a stream made on a thread of their own, ahead of their reader:
 * while the reader takes one block, the thread decompresses the next ones
 * into buffers of their own, a few at most.
 *
 * A block's buffer is lent, not copied: whoever holds the lease() of the
 * block handed out last keeps its buffer from being reused, so that the
 * writers of a file can take the data as it is.
 */
class VReadAhead
{
public:
    /**
     * Makes up to capacity bytes of the stream in the buffer it is given:
     * their size, 0 at the end, -1 when the stream fails, after which it is
     * not called again. Called on the thread only.
     */
    using Producer = std::function<qint64(char *buffer, size_t capacity)>;
    //! Where the stream's input is once a block is made, read on the thread too.
    using Position = std::function<qint64()>;

    //! Starts the thread, which fills up to buffers buffers of capacity bytes.
    VReadAhead(Producer produce, Position position, int buffers, size_t capacity);
    //! Stops the thread; leases still held stay valid.
    ~VReadAhead();
    Q_DISABLE_COPY(VReadAhead)

    //! The next block: its size, 0 at the end, -1 where the producer failed;
    //! valid until the next call, and as long as its lease() is held.
    qint64 next(const char **data);
    //! Keeps the buffer of the block the last next() handed out, while held.
    std::shared_ptr<const void> lease() const;
    //! The producer's position after the block handed out last.
    qint64 position() const;

private:
    struct State;
    void work();

    //! Shared with the leases, which may outlive the reader.
    const std::shared_ptr<State> d;
    std::shared_ptr<const void> m_lease;
    qint64 m_position = 0;
};

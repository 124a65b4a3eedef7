#include "private/vxzblocks_p.h"

#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t StreamHeaderSize = LZMA_STREAM_HEADER_SIZE;
// An index this large lists a hundred thousand blocks or more: past it the
// file goes to the sequential decoder.
constexpr lzma_vli MaxIndexSize = 1024 * 1024;
// The compressed data is read in pieces of this size.
constexpr size_t InputPieceSize = 256 * 1024;
// A thread hands out what it decoded of its block in pieces of this size,
// so that the reader of the block need not wait for its end.
constexpr size_t OutputPieceSize = 256 * 1024;

bool readAt(int fd, char *buffer, size_t size, qint64 offset, int *errorNumber)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, buffer, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *errorNumber = got < 0 ? errno : EIO;
            return false;
        }
        buffer += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

struct BlockPlace
{
    qint64 offset;
    lzma_vli unpaddedSize;
    lzma_vli totalSize;
    size_t size;
    //! The end of the block in the file.
    qint64 end;
};

// Frees the options lzma_block_header_decode() allocated.
struct FilterOptions
{
    lzma_filter filters[LZMA_FILTERS_MAX + 1];

    FilterOptions()
    {
        for (lzma_filter &filter : filters)
            filter = { LZMA_VLI_UNKNOWN, nullptr };
    }
    ~FilterOptions() { lzma_filters_free(filters, nullptr); }
};
} // namespace

struct VXzBlocks::State
{
    // A buffer for one block's data, and how far its thread decoded it.
    struct Slot
    {
        std::unique_ptr<char[]> buffer;
        //! The block it holds, or -1 when it is free: once handed out whole
        //! and no longer leased.
        int block = -1;
        size_t decoded = 0;
        bool done = false;
        Failure failure;
    };

    int fd = -1;
    lzma_check check = LZMA_CHECK_NONE;
    std::vector<BlockPlace> blocks;
    size_t largestBlock = 0;
    std::vector<std::thread> threads;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    //! The next block a thread takes.
    int nextBlock = 0;
    //! The block being handed out, and how much of it has been.
    int current = 0;
    size_t handedOut = 0;
    bool stopping = false;
    Failure failure;
    qint64 compressedRead = 0;
};

std::unique_ptr<VXzBlocks> VXzBlocks::open(int fd, qint64 size, int threads, qint64 memory)
{
    if (threads < 2 || size < qint64(2 * StreamHeaderSize))
        return nullptr;
    int errorNumber = 0;
    uint8_t footerBytes[StreamHeaderSize];
    uint8_t headerBytes[StreamHeaderSize];
    lzma_stream_flags footer;
    lzma_stream_flags header;
    // Stream padding or a second stream end the file otherwise: those files
    // are the sequential decoder's.
    if (!readAt(
            fd, reinterpret_cast<char *>(footerBytes), StreamHeaderSize, size - qint64(StreamHeaderSize), &errorNumber)
        || !readAt(fd, reinterpret_cast<char *>(headerBytes), StreamHeaderSize, 0, &errorNumber)
        || lzma_stream_footer_decode(&footer, footerBytes) != LZMA_OK
        || lzma_stream_header_decode(&header, headerBytes) != LZMA_OK
        || lzma_stream_flags_compare(&header, &footer) != LZMA_OK || footer.backward_size > MaxIndexSize
        || qint64(footer.backward_size) > size - qint64(2 * StreamHeaderSize)) {
        return nullptr;
    }
    const qint64 indexOffset = size - qint64(StreamHeaderSize) - qint64(footer.backward_size);
    std::vector<char> indexBytes(size_t(footer.backward_size));
    if (!readAt(fd, indexBytes.data(), indexBytes.size(), indexOffset, &errorNumber))
        return nullptr;
    lzma_index *index = nullptr;
    uint64_t indexMemory = UINT64_MAX;
    size_t indexRead = 0;
    if (lzma_index_buffer_decode(&index, &indexMemory, nullptr, reinterpret_cast<const uint8_t *>(indexBytes.data()),
            &indexRead, indexBytes.size())
        != LZMA_OK)
        return nullptr;
    const std::unique_ptr<lzma_index, void (*)(lzma_index *)> ownIndex(
        index, [](lzma_index *i) { lzma_index_end(i, nullptr); });
    // The index accounts for every byte of the file, which is one stream.
    if (indexRead != indexBytes.size() || lzma_index_stream_flags(index, &footer) != LZMA_OK
        || lzma_index_file_size(index) != lzma_vli(size))
        return nullptr;

    auto state = std::make_shared<State>();
    state->fd = fd;
    state->check = footer.check;
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        // A block larger than the memory of two threads is no block for this decoder.
        if (iter.block.uncompressed_size > lzma_vli(memory / 4))
            return nullptr;
        const qint64 offset = qint64(iter.block.compressed_file_offset);
        state->blocks.push_back({ offset, iter.block.unpadded_size, iter.block.total_size,
            size_t(iter.block.uncompressed_size), offset + qint64(iter.block.total_size) });
        state->largestBlock = std::max(state->largestBlock, size_t(iter.block.uncompressed_size));
    }
    if (state->blocks.size() < 2 || state->largestBlock == 0)
        return nullptr;
    // Each thread takes a buffer and a dictionary of a block's size; the
    // block being handed out and the one its writers still write take a
    // buffer each.
    const qint64 perThread = 2 * qint64(state->largestBlock);
    const int fitting = int(std::min<qint64>((memory - 2 * qint64(state->largestBlock)) / perThread, threads));
    const int used = std::min(fitting, int(state->blocks.size()));
    if (used < 2)
        return nullptr;
    state->slots.resize(size_t(used + 2));
    std::unique_ptr<VXzBlocks> blocks(new VXzBlocks(std::move(state)));
    for (int i = 0; i < used; ++i)
        blocks->d->threads.emplace_back([decoder = blocks.get()] { decoder->work(); });
    return blocks;
}

VXzBlocks::VXzBlocks(std::shared_ptr<State> state)
    : d(std::move(state))
{
}

VXzBlocks::~VXzBlocks()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    for (std::thread &thread : d->threads)
        thread.join();
}

int VXzBlocks::threadCount() const
{
    return int(d->threads.size());
}

VXzBlocks::Failure VXzBlocks::failure() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->failure;
}

qint64 VXzBlocks::compressedBytesRead() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->compressedRead;
}

qint64 VXzBlocks::next(const char **data)
{
    // The lease of the last block is given up outside the lock, which its
    // end takes.
    std::shared_ptr<const void> previous;
    State &s = *d;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.failure.status != LZMA_OK || s.failure.errorNumber != 0)
        return -1;
    for (;;) {
        if (s.current == int(s.blocks.size())) {
            previous = std::move(m_lease);
            return 0;
        }
        const auto slot = std::find_if(s.slots.begin(), s.slots.end(),
            [&s](const State::Slot &candidate) { return candidate.block == s.current; });
        if (slot != s.slots.end()) {
            if (s.handedOut == 0 && slot->decoded > 0) {
                // The first piece of a block: its lease frees the buffer
                // once the last holder lets go.
                previous = std::move(m_lease);
                const size_t index = size_t(slot - s.slots.begin());
                std::shared_ptr<State> state = d;
                m_lease = std::shared_ptr<const void>(slot->buffer.get(), [state, index](const void *) {
                    {
                        const std::lock_guard<std::mutex> slotLock(state->mutex);
                        state->slots[index].block = -1;
                    }
                    state->changed.notify_all();
                });
            }
            if (slot->decoded > s.handedOut) {
                *data = slot->buffer.get() + s.handedOut;
                const qint64 size = qint64(slot->decoded - s.handedOut);
                s.handedOut = slot->decoded;
                return size;
            }
            if (slot->done && (slot->failure.status != LZMA_OK || slot->failure.errorNumber != 0)) {
                s.failure = slot->failure;
                return -1;
            }
            if (slot->done) {
                // An empty block has no lease to free its buffer.
                if (slot->decoded == 0)
                    slot->block = -1;
                s.compressedRead = s.blocks[size_t(s.current)].end;
                ++s.current;
                s.handedOut = 0;
                s.changed.notify_all();
                continue;
            }
        }
        s.changed.wait(lock);
    }
}

std::shared_ptr<const void> VXzBlocks::lease() const
{
    return m_lease;
}

void VXzBlocks::work()
{
    State &s = *d;
    lzma_stream xz = LZMA_STREAM_INIT;
    std::vector<char> input(InputPieceSize);
    for (;;) {
        State::Slot *slot = nullptr;
        int block = -1;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // Blocks take buffers in file order, so the block being handed
            // out always has one.
            s.changed.wait(lock, [&] {
                return s.stopping || s.nextBlock == int(s.blocks.size())
                    || std::any_of(s.slots.begin(), s.slots.end(), [](const State::Slot &c) { return c.block < 0; });
            });
            if (s.stopping || s.nextBlock == int(s.blocks.size()))
                break;
            slot = &*std::find_if(s.slots.begin(), s.slots.end(), [](const State::Slot &c) { return c.block < 0; });
            block = s.nextBlock++;
            slot->block = block;
            slot->decoded = 0;
            slot->done = false;
            slot->failure = Failure();
            if (!slot->buffer)
                slot->buffer.reset(new char[s.largestBlock]);
        }
        const BlockPlace &place = s.blocks[size_t(block)];
        char *const out = slot->buffer.get();
        Failure failure;
        const auto fail = [&failure](lzma_ret status) {
            failure.status = status;
            return false;
        };
        const auto publish = [&](size_t decoded) {
            {
                const std::lock_guard<std::mutex> lock(s.mutex);
                slot->decoded = decoded;
            }
            s.changed.notify_all();
        };

        // The block header: its size in its first byte, its filters, and
        // sizes that must agree with the index.
        const auto decodeBlock = [&]() -> bool {
            uint8_t headerBytes[LZMA_BLOCK_HEADER_SIZE_MAX];
            if (!readAt(s.fd, reinterpret_cast<char *>(headerBytes), 1, place.offset, &failure.errorNumber))
                return false;
            if (headerBytes[0] == 0)
                return fail(LZMA_DATA_ERROR); // the index indicator, where a block should start
            FilterOptions options;
            lzma_block header {};
            header.version = 0;
            header.check = s.check;
            header.filters = options.filters;
            header.header_size = lzma_block_header_size_decode(headerBytes[0]);
            if (lzma_vli(header.header_size) >= place.totalSize)
                return fail(LZMA_DATA_ERROR);
            if (!readAt(s.fd, reinterpret_cast<char *>(headerBytes) + 1, header.header_size - 1, place.offset + 1,
                    &failure.errorNumber))
                return false;
            lzma_ret status = lzma_block_header_decode(&header, nullptr, headerBytes);
            if (status != LZMA_OK)
                return fail(status);
            if (lzma_block_compressed_size(&header, place.unpaddedSize) != LZMA_OK)
                return fail(LZMA_DATA_ERROR);
            if (header.uncompressed_size != LZMA_VLI_UNKNOWN && header.uncompressed_size != lzma_vli(place.size))
                return fail(LZMA_DATA_ERROR);
            header.uncompressed_size = lzma_vli(place.size);
            // A block starts with an empty dictionary: one as large as the
            // block holds everything a match can reach back to.
            for (lzma_filter &filter : options.filters) {
                if (filter.id == LZMA_FILTER_LZMA2 || filter.id == LZMA_FILTER_LZMA1) {
                    auto *lzmaOptions = static_cast<lzma_options_lzma *>(filter.options);
                    lzmaOptions->dict_size = std::max<uint32_t>(
                        LZMA_DICT_SIZE_MIN, uint32_t(std::min<size_t>(lzmaOptions->dict_size, place.size)));
                }
            }
            status = lzma_block_decoder(&xz, &header);
            if (status != LZMA_OK)
                return fail(status);

            // The rest of the block: its data, padding and check, which the
            // decoder verifies.
            qint64 inputAt = place.offset + header.header_size;
            size_t decoded = 0;
            xz.avail_in = 0;
            for (;;) {
                if (xz.avail_in == 0 && inputAt < place.end) {
                    const size_t piece = size_t(std::min<qint64>(qint64(input.size()), place.end - inputAt));
                    if (!readAt(s.fd, input.data(), piece, inputAt, &failure.errorNumber))
                        return false;
                    inputAt += qint64(piece);
                    xz.next_in = reinterpret_cast<const uint8_t *>(input.data());
                    xz.avail_in = piece;
                }
                xz.next_out = reinterpret_cast<uint8_t *>(out + decoded);
                xz.avail_out = std::min(OutputPieceSize, place.size - decoded);
                status = lzma_code(&xz, inputAt < place.end ? LZMA_RUN : LZMA_FINISH);
                decoded = size_t(reinterpret_cast<char *>(xz.next_out) - out);
                if (status == LZMA_STREAM_END)
                    break;
                if (status != LZMA_OK)
                    return fail(status);
                {
                    const std::lock_guard<std::mutex> lock(s.mutex);
                    if (s.stopping)
                        return fail(LZMA_PROG_ERROR);
                }
                publish(decoded);
            }
            // The block ends where the index says, holding as many bytes.
            if (xz.avail_in != 0 || inputAt != place.end || decoded != place.size)
                return fail(LZMA_DATA_ERROR);
            publish(decoded);
            return true;
        };
        decodeBlock();
        {
            const std::lock_guard<std::mutex> lock(s.mutex);
            slot->done = true;
            slot->failure = failure;
        }
        s.changed.notify_all();
    }
    lzma_end(&xz);
}

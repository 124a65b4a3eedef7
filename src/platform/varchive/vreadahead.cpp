/*
 * Runs a producer on a thread of its own and hands its blocks to a reader in the order made,
 * through a fixed set of buffers. The worker claims a free slot, fills it and queues it; next()
 * takes the front of the queue and lends the buffer out under a lease, whose last copy frees the
 * slot. One mutex guards the slots, the queue and the stop flag.
 */
#include "private/vreadahead_p.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct VReadAhead::State
{
    struct Slot
    {
        std::unique_ptr<char[]> buffer;
        //! Made and not yet handed out, or handed out and still leased.
        bool busy = false;
    };
    //! A block made: its slot, or -1 for the end or a failure.
    struct Made
    {
        int slot;
        qint64 size;
        // Asked for right after the block was made, so the reader sees the position that belongs
        // to its block, not how far the worker has run ahead.
        qint64 position;
    };

    Producer produce;
    Position position;
    size_t capacity = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots;
    std::deque<Made> made;
    bool stopping = false;
    std::thread thread;
};

VReadAhead::VReadAhead(Producer produce, Position position, int buffers, size_t capacity)
    : d(std::make_shared<State>())
{
    d->produce = std::move(produce);
    d->position = std::move(position);
    d->capacity = capacity;
    // next() holds the previous lease until it returns: with a single slot, it would wait for the
    // worker while the worker waited for that slot.
    d->slots.resize(size_t(qMax(2, buffers)));
    d->thread = std::thread([this] { work(); });
}

VReadAhead::~VReadAhead()
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->stopping = true;
    }
    d->changed.notify_all();
    // A block being produced is finished first, since the worker looks at stopping only between
    // blocks.
    d->thread.join();
}

qint64 VReadAhead::next(const char **data)
{
    // The last block's lease is given up outside the lock, which its end takes.
    std::shared_ptr<const void> previous = std::move(m_lease);
    State &s = *d;
    // Declared after previous and so destroyed before it: the mutex is free again when the old
    // lease's deleter locks it.
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&s] { return !s.made.empty(); });
    const State::Made made = s.made.front();
    m_position = made.position;
    if (made.slot < 0)
        return made.size; // the end, or the failure, stays
    s.made.pop_front();
    *data = s.slots[size_t(made.slot)].buffer.get();
    // The deleter's own reference keeps the buffers alive for a lease that outlives this object.
    std::shared_ptr<State> state = d;
    const size_t slot = size_t(made.slot);
    m_lease = std::shared_ptr<const void>(*data, [state, slot](const void *) {
        {
            const std::lock_guard<std::mutex> slotLock(state->mutex);
            state->slots[slot].busy = false;
        }
        state->changed.notify_all();
    });
    return made.size;
}

std::shared_ptr<const void> VReadAhead::lease() const
{
    return m_lease;
}

qint64 VReadAhead::position() const
{
    return m_position;
}

void VReadAhead::work()
{
    State &s = *d;
    for (;;) {
        size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // Leaves slot at the first free index, which the code after the wait claims.
            const auto free = [&s, &slot] {
                for (slot = 0; slot < s.slots.size(); ++slot) {
                    if (!s.slots[slot].busy)
                        return true;
                }
                return false;
            };
            s.changed.wait(lock, [&] { return s.stopping || free(); });
            if (s.stopping)
                return;
            s.slots[slot].busy = true;
            if (!s.slots[slot].buffer)
                s.slots[slot].buffer.reset(new char[s.capacity]);
        }
        // Runs without the lock, so that the reader can take finished blocks meanwhile; the busy
        // mark keeps the slot reserved.
        const qint64 size = s.produce(s.slots[slot].buffer.get(), s.capacity);
        const qint64 position = s.position();
        {
            const std::lock_guard<std::mutex> lock(s.mutex);
            if (size > 0) {
                s.made.push_back({ int(slot), size, position });
            } else {
                s.slots[slot].busy = false;
                s.made.push_back({ -1, size, position });
            }
        }
        s.changed.notify_all();
        if (size <= 0)
            return;
    }
}

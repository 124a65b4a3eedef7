#include "private/vwritepool_p.h"

#include <algorithm>
#include <atomic>

namespace
{
constexpr int MaxThreads = 8;
// A file from this size on goes to the thread with the least data queued:
// its data, digested and written, takes far longer than making its name.
constexpr qint64 LargeFileBytes = 256 * 1024;
} // namespace

// A file being written from blocks: the caller queues them, one worker takes
// them in order.
class VWritePool::Stream
{
public:
    struct Block
    {
        qint64 offset;
        //! A copy of the data, or empty where keeper keeps the data.
        QByteArray copy;
        std::shared_ptr<const void> keeper;
        const char *data;
        size_t size;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Block> blocks;
    bool ended = false;
    qint64 size = -1;
};

// One thread and the jobs queued for it, in the order they came.
struct VWritePool::Lane
{
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Queued> jobs;
    //! The bytes of data that its jobs queued or running write.
    std::atomic<qint64> queuedBytes { 0 };
    //! The thread waits for a job: queueing one must wake it.
    bool idle = false;
    bool stopping = false;
    std::thread thread;
};

VWritePool::VWritePool(const QString &target, int threads, qint64 budget, VDigestSink *digests)
    : m_target(target)
    , m_budget(budget)
    , m_digests(digests)
{
    m_lanes.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        m_lanes.push_back(std::make_unique<Lane>());
    for (const auto &lane : m_lanes)
        lane->thread = std::thread([this, lane = lane.get()] { work(*lane); });
}

VWritePool::~VWritePool()
{
    finish();
    for (const auto &lane : m_lanes) {
        {
            const std::lock_guard<std::mutex> lock(lane->mutex);
            lane->stopping = true;
        }
        lane->ready.notify_one();
    }
    for (const auto &lane : m_lanes)
        lane->thread.join();
}

int VWritePool::threadsFor(int requested)
{
    if (requested > 0)
        return requested;
    return qBound(1, int(std::thread::hardware_concurrency()), MaxThreads);
}

void VWritePool::reserve(qint64 memory)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // A job larger than the budget still runs, alone; after a failure nothing
    // waits, as the jobs still drain what they hold.
    m_roomFreed.wait(lock, [&] { return m_inFlight == 0 || m_inFlight + memory <= m_budget || m_failure.index >= 0; });
    m_inFlight += memory;
}

void VWritePool::release(qint64 memory)
{
    if (memory == 0)
        return;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight -= memory;
        wake = true;
    }
    if (wake)
        m_roomFreed.notify_all();
}

void VWritePool::record(const Failure &failure)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure.index < 0 || failure.index < m_failure.index)
            m_failure = failure;
    }
    m_roomFreed.notify_all();
}

VWritePool::Lane &VWritePool::leastLoadedLane()
{
    Lane *least = m_lanes.front().get();
    for (const auto &lane : m_lanes) {
        if (lane->queuedBytes.load() < least->queuedBytes.load())
            least = lane.get();
    }
    return *least;
}

VWritePool::Lane &VWritePool::laneFor(const QStringList &path, qint64 bytes)
{
    if (bytes >= LargeFileBytes)
        return leastLoadedLane();
    // The small files of one directory go to one thread: threads that create
    // files in the same directory only wait for each other on its lock. They
    // come one after another (a copy lists a directory's files together, an
    // archive mostly), and each directory that begins goes to the thread
    // with the least data queued: a hash of the directories' names left one
    // of eight threads a tenth more to do than the others, alone at the end.
    const QStringList directory = path.mid(0, path.size() - 1);
    if (!m_lastLane || directory != m_lastDirectory) {
        m_lastLane = &leastLoadedLane();
        m_lastDirectory = directory;
    }
    return *m_lastLane;
}

void VWritePool::run(const QStringList &path, int index, Job job, qint64 memory, qint64 bytes)
{
    reserve(memory);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    Lane &lane = laneFor(path, bytes);
    lane.queuedBytes += bytes;
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(lane.mutex);
        lane.jobs.push_back({ index, std::move(job), memory, bytes });
        wake = lane.idle;
    }
    if (wake)
        lane.ready.notify_one();
}

VWritePool::Stream *VWritePool::beginFile(int index, const QStringList &path, bool executable, qint64 bytes)
{
    m_streams.push_back(std::make_unique<Stream>());
    Stream *stream = m_streams.back().get();
    run(
        path, index,
        [this, stream, path, executable](Worker &worker, Failure *failure) {
            bool ok = worker.writer.beginFile(path, executable);
            for (;;) {
                std::unique_lock<std::mutex> lock(stream->mutex);
                stream->changed.wait(lock, [stream] { return !stream->blocks.empty() || stream->ended; });
                if (stream->blocks.empty())
                    break;
                const Stream::Block block = std::move(stream->blocks.front());
                stream->blocks.pop_front();
                lock.unlock();
                // After a failure the blocks are only taken, so that the
                // caller never waits for room that would not come.
                ok = ok && worker.writer.writeData(block.offset, block.data, block.size);
                release(qint64(block.size));
            }
            ok = ok && (stream->size < 0 || worker.writer.extendFile(stream->size)) && worker.writer.finishFile();
            if (!ok)
                failure->take(worker.writer);
            worker.writer.abandonFile();
            return ok;
        },
        0, bytes);
    return stream;
}

bool VWritePool::write(Stream *stream, qint64 offset, const char *data, size_t size, std::shared_ptr<const void> keeper)
{
    if (failed())
        return false;
    reserve(qint64(size));
    Stream::Block block { offset, QByteArray(), std::move(keeper), data, size };
    if (!block.keeper) {
        block.copy = QByteArray(data, int(size));
        block.data = block.copy.constData();
    }
    {
        const std::lock_guard<std::mutex> lock(stream->mutex);
        stream->blocks.push_back(std::move(block));
    }
    stream->changed.notify_one();
    return true;
}

void VWritePool::endFile(Stream *stream, qint64 size)
{
    {
        const std::lock_guard<std::mutex> lock(stream->mutex);
        stream->ended = true;
        stream->size = size;
    }
    stream->changed.notify_one();
}

bool VWritePool::failed() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure.index >= 0;
}

bool VWritePool::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_allDone.wait(lock, [this] { return m_pending == 0; });
    m_streams.clear();
    return m_failure.index < 0;
}

bool VWritePool::waitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_allDone.wait_for(lock, timeout, [this] { return m_pending == 0; });
}

VWritePool::Failure VWritePool::failure() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

void VWritePool::work(Lane &lane)
{
    Worker worker;
    worker.writer.setDigestSink(m_digests);
    const bool opened = worker.writer.open(m_target);
    const QString openError = worker.writer.errorString();
    for (;;) {
        std::unique_lock<std::mutex> lock(lane.mutex);
        lane.idle = lane.jobs.empty();
        lane.ready.wait(lock, [&lane] { return !lane.jobs.empty() || lane.stopping; });
        lane.idle = false;
        if (lane.jobs.empty())
            return;
        Queued queued = std::move(lane.jobs.front());
        lane.jobs.pop_front();
        lock.unlock();

        // A job runs even when the target could not be opened: it fails at
        // its first write, and a stream's job still takes its blocks.
        Failure failure;
        failure.index = queued.index;
        if (!queued.job(worker, &failure)) {
            if (!opened)
                failure.message = openError;
            record(failure);
        }
        release(queued.memory);
        lane.queuedBytes -= queued.bytes;
        queued.job = nullptr;

        bool done = false;
        {
            const std::lock_guard<std::mutex> poolLock(m_mutex);
            done = --m_pending == 0;
        }
        if (done)
            m_allDone.notify_all();
    }
}

void VWritePool::Failure::take(const VDiskWriter &writer)
{
    message = writer.errorString();
    kind = writer.isOutOfSpace() ? VArchive::Error::NoSpaceError : VArchive::Error::WriteError;
    errorNumber = writer.error();
}

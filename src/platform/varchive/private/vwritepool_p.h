#pragma once

// Internal to VArchive: not API, never installed.

#include "vdiskwriter_p.h"

#include <varchive/varchive.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

/**
 * Writes the files of an extraction on a few threads. Creating a file,
 * copying its data and closing it are system calls that the kernel runs for
 * several threads at once, and a package of many small files spends most of
 * its time in them; the archive is still read, checked and recorded on the
 * calling thread, in archive order.
 *
 * Each worker writes through a VDiskWriter of its own below the same target,
 * so every write keeps that writer's rules: nothing followed, nothing
 * overwritten. Links are no business of the pool: the caller writes them
 * after finish(), once every file is in place, as it does without a pool.
 *
 * A job carries the index of its entry in archive order. A failure stops no
 * job that runs, but finish() reports the failure of the lowest index, which
 * a single thread, stopping at the first, would have reported too;
 * failed() lets the caller stop reading early. The data queued for the
 * workers is bounded: queueing waits while it would pass the budget.
 */
class VWritePool
{
public:
    //! What a job failed with.
    struct Failure
    {
        //! The entry's index in archive order; -1 for none.
        int index = -1;
        QString message;
        VArchive::Error kind = VArchive::Error::WriteError;
        //! The archive is damaged: it stays refused.
        bool refusesArchive = false;
        //! The errno of a failed write, or 0.
        int errorNumber = 0;

        //! The writer's failure, a full disk as one of the space bound.
        void take(const VDiskWriter &writer);
    };

    //! What a worker lends the jobs it runs.
    struct Worker
    {
        VDiskWriter writer;
        //! Scratch memory that outlives the job, for the next one.
        QByteArray buffer;
    };

    //! A job; on failure it fills the failure's message and kind.
    using Job = std::function<bool(Worker &worker, Failure *failure)>;

    //! A pool of threads writing below target, whose queued data stays within
    //! budget bytes; its writers leave their files' digests in digests, if given.
    VWritePool(const QString &target, int threads, qint64 budget, VDigestSink *digests = nullptr);
    ~VWritePool();
    Q_DISABLE_COPY(VWritePool)

    //! Queues job, which writes path; memory is what it holds until it has
    //! run, bytes the data it writes.
    void run(const QStringList &path, int index, Job job, qint64 memory, qint64 bytes = 0);

    //! A file of bytes whose data comes in blocks, written by one worker in order.
    class Stream;
    Stream *beginFile(int index, const QStringList &path, bool executable, qint64 bytes = 0);
    //! Queues the block: a copy, or, with a keeper that keeps the data
    //! valid while it is held, the data itself. False once the pool has failed.
    bool write(
        Stream *stream, qint64 offset, const char *data, size_t size, std::shared_ptr<const void> keeper = nullptr);
    //! Ends the file, made size bytes long first when size is not negative
    //! (a sparse file that ends in a hole).
    void endFile(Stream *stream, qint64 size);

    bool failed() const;
    //! Waits until every job has run; false with failure() when one failed.
    bool finish();
    //! Waits at most timeout for every job to have run; true when they have.
    bool waitFor(std::chrono::milliseconds timeout);
    Failure failure() const;

    //! The threads for an extraction: what the caller asks for, or with 0
    //! the machine's cores, at most eight (more only contend for the same
    //! directories and the same journal).
    static int threadsFor(int requested);

private:
    struct Queued
    {
        int index;
        Job job;
        qint64 memory;
        qint64 bytes;
    };
    struct Lane;

    //! The lane for a job that writes path with bytes of data.
    Lane &laneFor(const QStringList &path, qint64 bytes);
    //! The lane with the least data queued.
    Lane &leastLoadedLane();
    void work(Lane &lane);
    void reserve(qint64 memory);
    void release(qint64 memory);
    void record(const Failure &failure);

    const QString m_target;
    const qint64 m_budget;
    VDigestSink *const m_digests;
    mutable std::mutex m_mutex;
    std::condition_variable m_roomFreed;
    std::condition_variable m_allDone;
    //! Jobs queued or running.
    int m_pending = 0;
    qint64 m_inFlight = 0;
    Failure m_failure;
    std::vector<std::unique_ptr<Stream>> m_streams;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    //! The directory of the last small file queued, and its lane; used by
    //! the queueing thread only.
    QStringList m_lastDirectory;
    Lane *m_lastLane = nullptr;
};

#include "vtreewriter.h"

#include "private/vdiskwriter_p.h"
#include "private/vwritepool_p.h"

#include <QFile>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What a queued copy counts against the pool's budget: enough to keep
// thousands waiting, not millions.
constexpr qint64 QueuedCopyCost = 4 * 1024;
constexpr qint64 QueueBudget = 16 * 1024 * 1024;
// How often finish() tells its progress and asks whether to stop, in
// milliseconds, when no percent has passed.
constexpr int PollInterval = 20;
} // namespace

class VTreeWriterPrivate
{
public:
    // Copies sourceFile to path with into; false with the failure's words
    // and errno in failure.
    bool copy(VDiskWriter &into, const QStringList &path, const QString &sourceFile, int permissions,
        VWritePool::Failure *failure)
    {
        if (stopping.load()) {
            failure->message = interruptedMessage();
            failure->errorNumber = ECANCELED;
            return false;
        }
        // O_NOFOLLOW: the file itself is copied, never what a link put in
        // its place leads to; O_NONBLOCK keeps a FIFO put there from blocking.
        const int in
            = ::open(QFile::encodeName(sourceFile).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        int reason = 0;
        if (in < 0)
            reason = errno;
        else if (::fstat(in, &info) != 0)
            reason = errno;
        else if (!S_ISREG(info.st_mode))
            reason = EINVAL;
        if (reason != 0) {
            if (in >= 0)
                ::close(in);
            failure->message = QStringLiteral("%1: %2").arg(sourceFile, qt_error_string(reason));
            failure->errorNumber = reason;
            return false;
        }
        // Told as the data is written: a few large files copied at once
        // would otherwise move the progress only when each one ends.
        const bool ok = into.beginFileWithPermissions(path, permissions & 0777)
            && into.copyFrom(in, [this](qint64 bytes) { tellProgress(copied += bytes); }) && into.finishFile();
        ::close(in);
        if (!ok) {
            failure->take(into);
            into.abandonFile();
            return false;
        }
        return true;
    }

    // Wakes finish() when the copy has passed another whole percent.
    void tellProgress(qint64 done)
    {
        if (expected <= 0)
            return;
        const int percent = int(qMin<qint64>(100, done * 100 / expected));
        int told = toldPercent.load();
        while (percent > told && !toldPercent.compare_exchange_weak(told, percent)) { }
        if (percent <= told)
            return;
        {
            const std::lock_guard<std::mutex> lock(progressMutex);
            ++progressTicks;
        }
        progressChanged.notify_one();
    }

    QString interruptedMessage() const { return QStringLiteral("%1: %2").arg(target, qt_error_string(ECANCELED)); }

    // Whether to go on: false once a call failed or the caller asks to stop.
    bool proceeds()
    {
        if (failureIndex >= 0)
            return false;
        if (interruptionCheck && interruptionCheck()) {
            stopping = true;
            return fail(interruptedMessage(), ECANCELED, index);
        }
        return true;
    }

    // Keeps the failure of the lowest index: the one a single thread, which
    // stops at its first, would report.
    bool fail(const QString &message, int reason, int at)
    {
        if (failureIndex < 0 || at < failureIndex) {
            errorString = message;
            error = reason;
            failureIndex = at;
        }
        return false;
    }

    bool failWithWriter(int at) { return fail(writer.errorString(), writer.error(), at); }

    // Each call takes the next index, in the order the caller gives them.
    int nextIndex() { return index++; }

    QString target;
    int threads = 0;
    VDiskWriter writer;
    std::atomic<qint64> copied { 0 };
    qint64 expected = 0;
    std::atomic<int> toldPercent { -1 };
    std::mutex progressMutex;
    std::condition_variable progressChanged;
    quint64 progressTicks = 0;
    VTreeWriter::InterruptionCheck interruptionCheck;
    //! Set on the calling thread when the check says stop; read by the copies.
    std::atomic<bool> stopping { false };
    int index = 0;
    QString errorString;
    int error = 0;
    int failureIndex = -1;
    bool takesDigests = false;
    VDigestSink digestSink;
    VFileDigests digests;
    // Last, so that it is destroyed first: its jobs use the members above.
    std::unique_ptr<VWritePool> pool;
};

VTreeWriter::VTreeWriter(const QString &target, int threads)
    : d(new VTreeWriterPrivate)
{
    d->target = target;
    d->threads = VWritePool::threadsFor(threads);
}

VTreeWriter::~VTreeWriter() = default;

bool VTreeWriter::open()
{
    VDigestSink *const sink = d->takesDigests ? &d->digestSink : nullptr;
    d->writer.setDigestSink(sink);
    if (!d->writer.open(d->target))
        return d->failWithWriter(d->nextIndex());
    if (d->threads > 1)
        d->pool = std::make_unique<VWritePool>(d->target, d->threads, QueueBudget, sink);
    return true;
}

void VTreeWriter::setTakesDigests(bool take)
{
    d->takesDigests = take;
}

VFileDigests VTreeWriter::fileDigests() const
{
    return d->digests;
}

void VTreeWriter::setExpectedBytes(qint64 bytes)
{
    d->expected = bytes;
}

void VTreeWriter::setInterruptionCheck(const InterruptionCheck &check)
{
    d->interruptionCheck = check;
}

bool VTreeWriter::makeDirectory(const QString &path, int permissions)
{
    if (!d->proceeds())
        return false;
    const int index = d->nextIndex();
    if (!VDiskWriter::isPlainPath(path))
        return d->fail(QStringLiteral("%1: %2").arg(path, qt_error_string(EINVAL)), EINVAL, index);
    return d->writer.makeDirectory(path.split(QLatin1Char('/')), permissions & 07777) || d->failWithWriter(index);
}

bool VTreeWriter::makeSymLink(const QString &path, const QString &linkTarget)
{
    if (!d->proceeds())
        return false;
    const int index = d->nextIndex();
    if (!VDiskWriter::isPlainPath(path) || linkTarget.isEmpty() || linkTarget.contains(QChar(0)))
        return d->fail(QStringLiteral("%1: %2").arg(path, qt_error_string(EINVAL)), EINVAL, index);
    return d->writer.makeSymLink(path.split(QLatin1Char('/')), linkTarget) || d->failWithWriter(index);
}

bool VTreeWriter::copyFile(const QString &path, const QString &sourceFile, int permissions, qint64 size)
{
    if (!d->proceeds())
        return false;
    const int index = d->nextIndex();
    if (!VDiskWriter::isPlainPath(path))
        return d->fail(QStringLiteral("%1: %2").arg(path, qt_error_string(EINVAL)), EINVAL, index);
    const QStringList target = path.split(QLatin1Char('/'));
    if (!d->pool) {
        VWritePool::Failure failure;
        return d->copy(d->writer, target, sourceFile, permissions, &failure)
            || d->fail(failure.message, failure.errorNumber, index);
    }
    // A copy that failed stops the caller early; finish() says which.
    if (d->pool->failed())
        return finish();
    VTreeWriterPrivate *state = d.get();
    d->pool->run(
        target, index,
        [state, target, sourceFile, permissions](VWritePool::Worker &worker, VWritePool::Failure *failure) {
            return state->copy(worker.writer, target, sourceFile, permissions, failure);
        },
        QueuedCopyCost, qMax<qint64>(0, size));
    return true;
}

bool VTreeWriter::finish(const ProgressHandler &progress)
{
    if (!d->pool) {
        d->digests += d->digestSink.take();
        return d->failureIndex < 0;
    }
    if (progress || d->interruptionCheck) {
        quint64 seen = 0;
        while (!d->pool->waitFor(std::chrono::milliseconds(0))) {
            std::unique_lock<std::mutex> lock(d->progressMutex);
            d->progressChanged.wait_for(
                lock, std::chrono::milliseconds(PollInterval), [&] { return d->progressTicks != seen; });
            seen = d->progressTicks;
            lock.unlock();
            if (progress)
                progress(d->copied.load());
            // The copies still queued see the flag and drop out.
            if (!d->stopping && d->interruptionCheck && d->interruptionCheck()) {
                d->stopping = true;
                d->fail(d->interruptedMessage(), ECANCELED, d->index);
            }
        }
    }
    if (!d->pool->finish()) {
        const VWritePool::Failure failure = d->pool->failure();
        d->fail(failure.message, failure.errorNumber, failure.index);
    }
    d->digests += d->digestSink.take();
    return d->failureIndex < 0;
}

qint64 VTreeWriter::bytesCopied() const
{
    return d->copied.load();
}

QString VTreeWriter::errorString() const
{
    return d->errorString;
}

int VTreeWriter::errorNumber() const
{
    return d->error;
}

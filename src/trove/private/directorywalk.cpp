#include "directorywalk_p.h"

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
constexpr int MaxThreads = 8;
// Each directory queued holds its descriptor. Beyond this many a thread walks
// a sub-directory itself, depth first, with one descriptor per level: a wide
// tree must not run the process out of descriptors (1024 by default).
constexpr size_t MaxQueued = 256;

struct Task
{
    int fd;
    QByteArray path;
};

class Walk
{
public:
    Walk(const DirectoryVisitor &visit, int threads)
        : m_visit(visit)
        , m_threads(threads > 0 ? threads : walkThreads())
    {
    }

    WalkFailure run(int topFd);

private:
    void work(int thread);
    void visitTree(int thread, Task task);
    //! Queues task for another thread, starting one if none waits; false
    //! when the queue is full.
    bool queue(Task &&task);
    void fail(WalkFailure &&failure);
    //! Whether a failure that comes before path is known.
    bool isPastFailure(const QByteArray &path);

    const DirectoryVisitor &m_visit;
    const int m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_queue;
    std::vector<std::thread> m_helpers;
    //! Threads waiting for a task.
    int m_idle = 0;
    //! Tasks being visited.
    int m_busy = 0;
    WalkFailure m_failure;
};

WalkFailure Walk::run(int topFd)
{
    const int fd = ::fcntl(topFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return { QByteArray(), errno };
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({ fd, QByteArray() });
    }
    work(0);
    for (std::thread &helper : m_helpers)
        helper.join();
    return m_failure;
}

void Walk::work(int thread)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_busy == 0; });
        --m_idle;
        // Nothing queued and nothing being visited that could queue more.
        if (m_queue.empty())
            break;
        Task task = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_busy;
        lock.unlock();
        visitTree(thread, std::move(task));
        lock.lock();
        if (--m_busy == 0 && m_queue.empty())
            m_changed.notify_all();
    }
}

void Walk::visitTree(int thread, Task task)
{
    if (isPastFailure(task.path)) {
        ::close(task.fd);
        return;
    }
    std::vector<QByteArray> below;
    WalkFailure visited = m_visit(thread, task.fd, task.path, below);
    if (visited.failed()) {
        ::close(task.fd);
        fail(std::move(visited));
        return;
    }
    for (const QByteArray &name : below) {
        QByteArray path = task.path.isEmpty() ? name : task.path + '/' + name;
        const int fd = ::openat(task.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail({ std::move(path), errno });
            continue;
        }
        Task next { fd, std::move(path) };
        if (!queue(std::move(next)))
            visitTree(thread, std::move(next));
    }
    ::close(task.fd);
}

bool Walk::queue(Task &&task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_queue.size() >= MaxQueued)
        return false;
    m_queue.push_back(std::move(task));
    // Started as there is work for them: a package of one directory costs no thread.
    if (m_idle == 0 && int(m_helpers.size()) + 1 < m_threads) {
        const int thread = int(m_helpers.size()) + 1;
        m_helpers.emplace_back([this, thread] { work(thread); });
    }
    lock.unlock();
    m_changed.notify_one();
    return true;
}

void Walk::fail(WalkFailure &&failure)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failure.failed() || failure.path < m_failure.path)
        m_failure = std::move(failure);
}

bool Walk::isPastFailure(const QByteArray &path)
{
    // Whatever lies below path comes after path too.
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure.failed() && m_failure.path < path;
}
} // namespace

WalkFailure forEachEntry(
    int directoryFd, const QByteArray &path, const std::function<WalkFailure(const char *name)> &found)
{
    const int listFd = ::fcntl(directoryFd, F_DUPFD_CLOEXEC, 0);
    DIR *listing = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!listing) {
        const int error = errno != 0 ? errno : EIO;
        if (listFd >= 0)
            ::close(listFd);
        return { path, error };
    }
    WalkFailure failure;
    errno = 0;
    while (const dirent *entry = ::readdir(listing)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            failure = found(name);
            if (failure.failed())
                break;
        }
        // readdir() tells its end from its failure by errno alone.
        errno = 0;
    }
    if (!failure.failed() && errno != 0)
        failure = { path, errno };
    ::closedir(listing);
    return failure;
}

int walkThreads()
{
    return qBound(1, int(std::thread::hardware_concurrency()), MaxThreads);
}

WalkFailure walkDirectories(int topFd, const DirectoryVisitor &visit, int threads)
{
    Walk walk(visit, threads);
    return walk.run(topFd);
}
} // namespace Trove

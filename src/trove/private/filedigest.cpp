#include "filedigest_p.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include <cerrno>

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// Large enough that a big file costs few read() calls, small enough that each
// thread's buffer stays in the processor's caches.
constexpr size_t ReadBufferSize = 1 << 20;

// A thread is worth its start for about this many files; a package of a
// handful of files is read on the calling thread alone.
constexpr size_t FilesPerThread = 64;

// SHA-256 through nettle, which uses the processor's SHA instructions where
// it has them: on such a machine three and a half times as fast as
// sha256sum, which has none.
FileDigest digestOpenFile(int fd, char *buffer, const std::atomic<bool> *cancelled)
{
    FileDigest digest;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        digest.error = errno;
        return digest;
    }
    if (!S_ISREG(info.st_mode)) {
        digest.error = EINVAL;
        return digest;
    }
    if (info.st_size > qint64(ReadBufferSize)) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    sha256_ctx context;
    sha256_init(&context);
    for (;;) {
        if (cancelled && *cancelled) {
            digest.error = ECANCELED;
            return digest;
        }
        const ssize_t got = ::read(fd, buffer, ReadBufferSize);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            digest.error = errno;
            return digest;
        }
        sha256_update(&context, size_t(got), reinterpret_cast<const uint8_t *>(buffer));
    }
    digest.sha256 = QByteArray(Sha256Size, Qt::Uninitialized);
    sha256_digest(&context, Sha256Size, reinterpret_cast<uint8_t *>(digest.sha256.data()));
    return digest;
}

FileDigest digestFileAt(
    int directoryFd, const char *path, int flags, char *buffer, const std::atomic<bool> *cancelled = nullptr)
{
    // O_NONBLOCK: a FIFO put in the place of a file must not hang the reader;
    // digestOpenFile() refuses it.
    const int fd = ::openat(directoryFd, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd < 0) {
        FileDigest failed;
        failed.error = errno;
        return failed;
    }
    FileDigest digest = digestOpenFile(fd, buffer, cancelled);
    ::close(fd);
    return digest;
}
} // namespace

std::vector<FileDigest> sha256OfFiles(
    int directoryFd, const std::vector<QByteArray> &paths, const std::atomic<bool> *cancelled)
{
    std::vector<FileDigest> digests(paths.size());
    // Each thread takes the next path that no thread has taken: the large
    // files of a package do not all end up on one thread.
    std::atomic<size_t> next { 0 };
    const auto work = [&] {
        const std::unique_ptr<char[]> buffer(new char[ReadBufferSize]);
        for (size_t index = next++; index < paths.size(); index = next++) {
            digests[index] = digestFileAt(directoryFd, paths[index].constData(), O_NOFOLLOW, buffer.get(), cancelled);
        }
    };
    const size_t threadCount
        = std::clamp<size_t>(paths.size() / FilesPerThread, 1, size_t(std::max(1, QThread::idealThreadCount())));
    std::vector<std::thread> threads;
    threads.reserve(threadCount - 1);
    for (size_t i = 1; i < threadCount; ++i) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread &thread : threads) {
        thread.join();
    }
    return digests;
}

BackgroundFileDigest::BackgroundFileDigest(const QString &path)
{
    m_thread = std::thread([this, name = QFile::encodeName(path)] {
        const std::unique_ptr<char[]> buffer(new char[ReadBufferSize]);
        // Followed: an archive may be installed through a link to it.
        m_digest = digestFileAt(AT_FDCWD, name.constData(), 0, buffer.get(), &m_cancelled);
    });
}

BackgroundFileDigest::~BackgroundFileDigest()
{
    m_cancelled = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

FileDigest BackgroundFileDigest::result()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return m_digest;
}
} // namespace Trove

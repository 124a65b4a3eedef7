#include "private/vdiskwriter_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace
{
// O_PATH is enough for a descriptor that only serves as the base of *at()
// calls. With O_NOFOLLOW and O_DIRECTORY a symbolic link fails with ENOTDIR
// instead of being followed.
constexpr int DirectoryFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The buffer of a copy through user space, and the zeros of a hole's digest.
constexpr size_t CopyBufferSize = 64 * 1024;
} // namespace

VDiskWriter::~VDiskWriter()
{
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    closeDirectoriesFrom(0);
    if (m_targetFd >= 0)
        ::close(m_targetFd);
}

bool VDiskWriter::isPlainPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/'))
        || path.contains(QChar(0)))
        return false;
    const QStringList elements = path.split(QLatin1Char('/'));
    for (const QString &element : elements) {
        if (element.isEmpty() || element == QLatin1String(".") || element == QLatin1String(".."))
            return false;
    }
    return true;
}

bool VDiskWriter::open(const QString &target)
{
    // The target itself is the caller's choice and may be reached through links.
    if (!QDir().mkpath(target)) {
        m_errorString = QCoreApplication::translate("VArchive", "Could not create the directory \"%1\"").arg(target);
        return false;
    }
    m_targetFd = ::open(QFile::encodeName(target).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_targetFd < 0) {
        m_error = errno;
        m_errorString = QCoreApplication::translate("VArchive", "Could not open the directory \"%1\": %2")
                            .arg(target, qt_error_string(m_error));
        return false;
    }
    struct statvfs status;
    if (::fstatvfs(m_targetFd, &status) == 0 && status.f_frsize > 0)
        m_blockSize = qint64(status.f_frsize);
    return true;
}

bool VDiskWriter::makeDirectory(const QStringList &path, int permissions)
{
    return enter(path, path.size(), permissions) >= 0;
}

bool VDiskWriter::makeSymLink(const QStringList &path, const QString &linkTarget)
{
    const int parentFd = enter(path, path.size() - 1);
    if (parentFd < 0)
        return false;
    if (::symlinkat(linkTarget.toUtf8().constData(), parentFd, path.constLast().toUtf8().constData()) != 0)
        return fail(path, errno);
    return true;
}

bool VDiskWriter::makeHardLink(const QStringList &path, const QStringList &target)
{
    // The target's directories are opened one by one from the target
    // directory, without following links, as for any write; the chain of the
    // link's own directories stays as it is.
    int targetParentFd = m_targetFd;
    bool ownsTargetParent = false;
    for (int i = 0; i < target.size() - 1; ++i) {
        const int fd = ::openat(targetParentFd, target.at(i).toUtf8().constData(), DirectoryFlags);
        const int error = errno;
        if (ownsTargetParent)
            ::close(targetParentFd);
        if (fd < 0)
            return fail(target.mid(0, i + 1), error);
        targetParentFd = fd;
        ownsTargetParent = true;
    }
    const int parentFd = enter(path, path.size() - 1);
    bool ok = parentFd >= 0;
    // No AT_SYMLINK_FOLLOW: a link in the target's place is linked, not what it leads to.
    if (ok
        && ::linkat(targetParentFd, target.constLast().toUtf8().constData(), parentFd,
               path.constLast().toUtf8().constData(), 0)
            != 0)
        ok = fail(path, errno);
    if (ownsTargetParent)
        ::close(targetParentFd);
    return ok;
}

bool VDiskWriter::beginFile(const QStringList &path, bool executable)
{
    return beginFileWithPermissions(path, executable ? 0755 : 0644);
}

bool VDiskWriter::beginFileWithPermissions(const QStringList &path, int permissions)
{
    Q_ASSERT(m_fileFd < 0);
    const int parentFd = enter(path, path.size() - 1);
    if (parentFd < 0)
        return false;
    // O_EXCL also refuses a symbolic link in the file's place, even a dangling one.
    m_fileFd = ::openat(parentFd, path.constLast().toUtf8().constData(),
        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(permissions & 0777));
    if (m_fileFd < 0)
        return fail(path, errno);
    m_filePath = path;
    m_digesting = m_digestSink != nullptr;
    m_digestedEnd = 0;
    if (m_digesting)
        sha256_init(&m_digest);
    return true;
}

bool VDiskWriter::copyFrom(int sourceFd, const std::function<void(qint64 bytes)> &copied)
{
    // A digest needs the bytes: they pass through the buffer once, read,
    // digested and written, instead of being copied by the kernel and read
    // back, and the digest is of what was written.
    if (m_digesting)
        return copyThroughBuffer(sourceFd, copied);
    // copy_file_range() lets the file system share or copy in the kernel;
    // some file systems refuse it, and read() and write() do the rest.
    for (;;) {
        const ssize_t done = ::copy_file_range(sourceFd, nullptr, m_fileFd, nullptr, 1 << 30, 0);
        if (done == 0)
            return true;
        if (done > 0) {
            if (copied)
                copied(qint64(done));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return fail(m_filePath, errno);
        break;
    }
    return copyThroughBuffer(sourceFd, copied);
}

bool VDiskWriter::copyThroughBuffer(int sourceFd, const std::function<void(qint64 bytes)> &copied)
{
    char buffer[CopyBufferSize];
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(m_filePath, errno);
        if (m_digesting)
            digest(m_digestedEnd, buffer, size_t(got));
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(m_fileFd, buffer + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return fail(m_filePath, errno);
            written += put;
        }
        if (copied)
            copied(qint64(got));
    }
}

bool VDiskWriter::writeData(qint64 offset, const char *data, size_t size)
{
    if (m_digesting)
        digest(offset, data, size);
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fileFd, data, size, off_t(offset));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(m_filePath, errno);
        }
        data += written;
        size -= size_t(written);
        offset += written;
    }
    return true;
}

bool VDiskWriter::extendFile(qint64 size)
{
    if (m_digesting) {
        if (size < m_digestedEnd)
            m_digesting = false;
        else
            digestHoleUpTo(size);
    }
    if (::ftruncate(m_fileFd, off_t(size)) != 0)
        return fail(m_filePath, errno);
    return true;
}

bool VDiskWriter::finishFile()
{
    const int fd = m_fileFd;
    m_fileFd = -1;
    VFileDigest finished;
    bool digested = m_digesting;
    m_digesting = false;
    if (digested) {
        // Named as the reader that lists the tree will find it, and only
        // when the file is as long as what was digested.
        struct stat info;
        digested = ::fstat(fd, &info) == 0 && qint64(info.st_size) == m_digestedEnd;
        if (digested) {
            finished.device = quint64(info.st_dev);
            finished.inode = quint64(info.st_ino);
            finished.size = m_digestedEnd;
            sha256_digest(&m_digest, finished.sha256.size(), finished.sha256.data());
        }
    }
    // close() reports the late write errors of some file systems (NFS, quotas).
    if (::close(fd) != 0)
        return fail(m_filePath, errno);
    if (digested)
        m_digestSink->add(finished);
    return true;
}

void VDiskWriter::abandonFile()
{
    if (m_fileFd >= 0)
        ::close(m_fileFd);
    m_fileFd = -1;
    m_digesting = false;
}

void VDiskWriter::digest(qint64 offset, const char *data, size_t size)
{
    // Blocks come in order; one that goes back cannot be digested in a pass.
    if (offset < m_digestedEnd) {
        m_digesting = false;
        return;
    }
    digestHoleUpTo(offset);
    sha256_update(&m_digest, size, reinterpret_cast<const uint8_t *>(data));
    m_digestedEnd += qint64(size);
}

void VDiskWriter::digestHoleUpTo(qint64 offset)
{
    static const char zeros[CopyBufferSize] = {};
    while (m_digestedEnd < offset) {
        const size_t size = size_t(qMin<qint64>(offset - m_digestedEnd, qint64(sizeof zeros)));
        sha256_update(&m_digest, size, reinterpret_cast<const uint8_t *>(zeros));
        m_digestedEnd += qint64(size);
    }
}

int VDiskWriter::enter(const QStringList &path, int depth, int lastPermissions)
{
    size_t common = 0;
    while (common < m_openDirectories.size() && int(common) < depth
        && m_openDirectories[common].name == path.at(int(common)))
        ++common;
    closeDirectoriesFrom(common);

    for (int i = int(common); i < depth; ++i) {
        const int parentFd = i == 0 ? m_targetFd : m_openDirectories.back().fd;
        const QByteArray name = path.at(i).toUtf8();
        // An existing directory is entered (extracting into a target that has
        // content merges); anything else in its place fails the open. The
        // open comes first: mkdirat() locks the parent even when the
        // directory exists, and the threads of an extraction that write into
        // one parent would wait for each other there.
        int fd = ::openat(parentFd, name.constData(), DirectoryFlags);
        if (fd < 0 && errno == ENOENT) {
            const mode_t mode = mode_t(i == depth - 1 ? lastPermissions : 0755);
            if (::mkdirat(parentFd, name.constData(), mode) != 0 && errno != EEXIST) {
                fail(path.mid(0, i + 1), errno);
                return -1;
            }
            fd = ::openat(parentFd, name.constData(), DirectoryFlags);
        }
        if (fd < 0) {
            fail(path.mid(0, i + 1), errno);
            return -1;
        }
        m_openDirectories.push_back({ path.at(i), fd });
    }
    return depth == 0 ? m_targetFd : m_openDirectories.back().fd;
}

void VDiskWriter::closeDirectoriesFrom(size_t depth)
{
    while (m_openDirectories.size() > depth) {
        ::close(m_openDirectories.back().fd);
        m_openDirectories.pop_back();
    }
}

bool VDiskWriter::fail(const QStringList &path, int error)
{
    m_error = error;
    m_errorString = QCoreApplication::translate("VArchive", "Could not create \"%1\": %2")
                        .arg(path.join(QLatin1Char('/')), qt_error_string(error));
    return false;
}

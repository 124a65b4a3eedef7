#include "packagefilesystem_p.h"

#include "packagecontents_p.h"
#include "trove_debug_p.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
const QString s_stagingPrefix = QStringLiteral(".trove-staging-");
const QString s_oldVersionPrefix = QStringLiteral(".trove-old-");
const QString s_removedPrefix = QStringLiteral(".trove-removed-");
const QString s_lockFileName = QStringLiteral(".trove.lock");
// mkdtemp() replaces exactly these six characters.
const QString s_uniqueSuffix = QStringLiteral("XXXXXX");

std::atomic<int> s_lockTimeout { 10000 };

QDir::Filters visibleEntries()
{
    // QDir::System lists dangling symbolic links too, so that they are seen and
    // reported instead of silently dropped.
    return QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
}

void warnLinksLeftOut(const QString &shownAs, const PackageContents &contents)
{
    for (const LeftOutEntry &entry : contents.leftOut) {
        warnLinkLeftOut(shownAs + entry.path, entry.reason);
    }
}

bool copyData(int in, int out)
{
    // copy_file_range() lets the file system share or copy in the kernel; older
    // kernels and some file systems refuse it, and read()/write() does the rest.
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied == 0) {
            return true;
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL) {
                return false;
            }
            break;
        }
    }
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer + written, size_t(got - written));
            if (put < 0 && errno != EINTR) {
                return false;
            }
            written += qMax<ssize_t>(put, 0);
        }
    }
}

// Unlike QFile::copy(), no temporary file and no fdatasync() per file: the
// package becomes visible only by the rename of its whole directory, so a
// file copied halfway is never seen. Never overwrites: the target must be new.
// On failure errno says why; the clean-up keeps it.
bool copyFile(const QString &sourcePath, const QString &targetPath)
{
    const int in = ::open(QFile::encodeName(sourcePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat info;
    bool ok = ::fstat(in, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        ok = false;
    }
    const QByteArray target = QFile::encodeName(targetPath);
    const int out = ok
        ? ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777)
        : -1;
    ok = out >= 0 && copyData(in, out);
    int error = errno;
    if (out >= 0) {
        // A full disk may show only when the file is closed.
        if (::close(out) != 0 && ok) {
            error = errno;
            ok = false;
        }
        if (!ok) {
            ::unlink(target.constData());
        }
    }
    ::close(in);
    errno = error;
    return ok;
}

bool isLockedByOther(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

// A staging directory is a leftover when no process holds its lock.
bool isAbandonedStagingDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool abandoned = !isLockedByOther(fd);
    ::close(fd);
    return abandoned;
}

FileSystemResult makeUniqueDirectory(const QString &templatePath)
{
    QByteArray name = QFile::encodeName(templatePath);
    if (!::mkdtemp(name.data())) {
        return FileSystemResult::fromErrno();
    }
    return FileSystemResult::made(QFile::decodeName(name));
}

// An aside ".trove-old-XXXXXX" holds the old version under its identifier.
void cleanUpOldVersion(const QString &root, const QString &name)
{
    const QString oldPath = root + QLatin1Char('/') + name;
    const QStringList held = QDir(oldPath).entryList(visibleEntries() | QDir::Hidden);
    if (held.size() > 1) {
        return;
    }
    const QString installed = held.isEmpty() ? QString() : root + QLatin1Char('/') + held.first();
    if (installed.isEmpty() || pathExists(installed)) {
        qCDebug(TROVE_LOG) << "Removing the replaced version left at" << oldPath;
        removeFolder(oldPath);
    } else {
        qCWarning(TROVE_LOG) << "Restoring" << installed << "whose update was interrupted";
        putBackOldVersion(oldPath, installed);
    }
}

// Deletes everything inside the open directory dirFd, as much as can be
// deleted, by names relative to it: unlinkat() needs no look-up of the whole
// path for each entry, which made removing a package of 100,000 files a
// fifth slower than rm -rf. Links are deleted, never followed. One descriptor
// is open per level of depth.
bool removeContents(int dirFd)
{
    // The names are read first: a directory changed while it is read may
    // repeat or skip entries.
    struct Entry
    {
        QByteArray name;
        bool isDirectory;
    };
    std::vector<Entry> entries;
    const int listFd = ::dup(dirFd);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return false;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        bool isDirectory = entry->d_type == DT_DIR;
        struct stat info;
        if (entry->d_type == DT_UNKNOWN && ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            isDirectory = S_ISDIR(info.st_mode);
        }
        entries.push_back({ QByteArray(name), isDirectory });
    }
    ::closedir(dir);

    bool ok = true;
    for (const Entry &entry : entries) {
        if (entry.isDirectory) {
            const int subFd = ::openat(dirFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = subFd >= 0 && removeContents(subFd) && ok;
            if (subFd >= 0) {
                ::close(subFd);
            }
        }
        ok = ::unlinkat(dirFd, entry.name.constData(), entry.isDirectory ? AT_REMOVEDIR : 0) == 0 && ok;
    }
    return ok;
}

} // namespace

FileSystemResult FileSystemResult::made(const QString &path)
{
    FileSystemResult result;
    result.m_path = path;
    return result;
}

FileSystemResult FileSystemResult::failure(int error)
{
    FileSystemResult result;
    result.m_error = error;
    return result;
}

FileSystemResult FileSystemResult::fromErrno()
{
    return failure(errno != 0 ? errno : EIO);
}

QString FileSystemResult::reason() const
{
    return m_error != 0 ? qt_error_string(m_error) : QString();
}

QString withReason(const QString &message, const QString &reason)
{
    return reason.isEmpty() ? message : message + QStringLiteral(": ") + reason;
}

FileSystemResult makeDirectory(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0777) == 0) {
        return FileSystemResult();
    }
    if (errno == ENOENT) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            return FileSystemResult::fromErrno();
        }
        const FileSystemResult madeParent = makeDirectory(parent);
        if (!madeParent) {
            return madeParent;
        }
        return ::mkdir(name.constData(), 0777) == 0 || (errno == EEXIST && QFileInfo(path).isDir())
            ? FileSystemResult()
            : FileSystemResult::fromErrno();
    }
    if (errno == EEXIST) {
        return QFileInfo(path).isDir() ? FileSystemResult() : FileSystemResult::failure(ENOTDIR);
    }
    return FileSystemResult::fromErrno();
}

bool staysInside(const QString &path, const QString &treePath)
{
    if (!QFileInfo(path).isSymLink()) {
        return true;
    }
    const QString relative = QDir(treePath).relativeFilePath(path);
    const PackageContents contents = installableEntries(treePath);
    return std::any_of(contents.entries.cbegin(), contents.entries.cend(),
        [&relative](const InstallableEntry &entry) { return entry.path == relative; });
}

void warnLinkLeftOut(const QString &shownPath, LeftOutEntry::Reason reason)
{
    if (reason == LeftOutEntry::Reason::LinkLeadsOutside) {
        qCWarning(TROVE_LOG) << "Leaving out the symbolic link" << shownPath << "as it leads outside the package";
    } else if (reason == LeftOutEntry::Reason::LinkLeadsToLeftOut) {
        qCWarning(TROVE_LOG) << "Leaving out the symbolic link" << shownPath
                             << "as it leads to nothing that is installed";
    }
}

bool isSpecialFile(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

bool isRealDirectory(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

bool pathExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

qint64 folderSize(const QString &folderPath)
{
    return installableEntries(folderPath).totalSize();
}

FileSystemResult copyFolder(const QString &sourcePath, const QString &targetPath, const ProgressHandler &progress)
{
    // What to copy is settled before anything is: a directory that cannot be
    // listed fails the copy instead of being copied empty.
    const PackageContents contents = installableEntries(sourcePath);
    if (!contents.isComplete() || !isRealDirectory(sourcePath)) {
        return FileSystemResult::failure(isRealDirectory(sourcePath) ? EACCES : ENOTDIR);
    }
    warnLinksLeftOut(sourcePath + QLatin1Char('/'), contents);
    if (!QFileInfo(targetPath).isDir()) {
        // One level only: a missing parent makes the copy fail below.
        QDir().mkdir(targetPath);
    }
    const qint64 total = contents.totalSize();
    qint64 done = 0;
    for (const InstallableEntry &entry : contents.entries) {
        const QString source = sourcePath + QLatin1Char('/') + entry.path;
        const QString target = targetPath + QLatin1Char('/') + entry.path;
        switch (entry.kind) {
        case InstallableEntry::Kind::Directory:
            if (!QDir().mkdir(target)) {
                return FileSystemResult::fromErrno();
            }
            break;
        case InstallableEntry::Kind::SymLink:
            if (!QFile::link(entry.linkTarget, target)) {
                return FileSystemResult::fromErrno();
            }
            break;
        case InstallableEntry::Kind::File:
            if (!copyFile(source, target)) {
                return FileSystemResult::fromErrno();
            }
            done += entry.size;
            if (progress) {
                progress(done, total);
            }
            break;
        }
    }
    return FileSystemResult();
}

bool removeFolder(const QString &folderPath)
{
    const QByteArray path = QFile::encodeName(folderPath);
    // O_NOFOLLOW: a folderPath that is a link is refused, never followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    const bool emptied = removeContents(fd);
    ::close(fd);
    return ::rmdir(path.constData()) == 0 && emptied;
}

bool pruneExtractedTree(const QString &treePath, const QString &shownAs)
{
    // Settled before anything is deleted: a link to a hidden entry is left
    // out although, once that entry is gone, it would merely dangle.
    const PackageContents contents = installableEntries(treePath);
    warnLinksLeftOut(shownAs, contents);
    bool ok = true;
    for (const LeftOutEntry &entry : contents.leftOut) {
        const QString path = treePath + QLatin1Char('/') + entry.path;
        ok = (isRealDirectory(path) ? removeFolder(path) : QFile::remove(path)) && ok;
    }
    return ok;
}

FileSystemResult renameNoReplace(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return FileSystemResult();
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return FileSystemResult::fromErrno();
    }
    // File systems without RENAME_NOREPLACE: the check and the rename are not one
    // step, but every writer of a root holds its lock, so no other writer races.
    if (pathExists(to)) {
        return FileSystemResult::failure(EEXIST);
    }
    return ::rename(source.constData(), target.constData()) == 0 ? FileSystemResult() : FileSystemResult::fromErrno();
}

PackageRootLock::PackageRootLock(const QString &root, int timeoutMs)
{
    const QByteArray lockFile = QFile::encodeName(root + QLatin1Char('/') + s_lockFileName);
    // Read access is enough for flock(), so a lock file made by another user of
    // a shared root locks as well.
    const int fd = ::open(lockFile.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = errno;
        qCWarning(TROVE_LOG) << "Cannot open the lock file of" << root << ::strerror(m_error);
        return;
    }
    // Polling with LOCK_NB keeps the wait bounded; a blocking flock() cannot time out.
    QDeadlineTimer deadline(timeoutMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = errno;
            qCWarning(TROVE_LOG) << "Cannot lock" << root << ::strerror(m_error);
            ::close(fd);
            return;
        }
        if (deadline.hasExpired()) {
            qCWarning(TROVE_LOG) << "Gave up waiting for another process to finish its change of" << root;
            ::close(fd);
            return;
        }
        QThread::msleep(20);
    }
    m_fd = fd;
}

PackageRootLock::~PackageRootLock()
{
    if (m_fd >= 0) {
        // Closing the only descriptor releases the lock.
        ::close(m_fd);
    }
}

QString PackageRootLock::reason() const
{
    return FileSystemResult::failure(m_error).reason();
}

int PackageRootLock::defaultTimeout()
{
    return s_lockTimeout;
}

void PackageRootLock::setDefaultTimeout(int timeoutMs)
{
    s_lockTimeout = timeoutMs;
}

StagingDirectory::StagingDirectory(const QString &parent)
{
    // The cleanup of another process may run between mkdtemp() and flock() and
    // delete the directory, seeing it unlocked; such a directory is detected
    // (unlinked, or no longer the one we opened) and another one is made.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const FileSystemResult made = makeUniqueDirectory(parent + QLatin1Char('/') + s_stagingPrefix + s_uniqueSuffix);
        if (!made) {
            m_error = made.error();
            return;
        }
        const QString path = made.path();
        const QByteArray name = QFile::encodeName(path);
        const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            m_error = errno;
            continue;
        }
        struct stat opened;
        struct stat named;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_nlink > 0
            && ::lstat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino
            && named.st_dev == opened.st_dev) {
            m_fd = fd;
            m_path = path;
            m_error = 0;
            return;
        }
        m_error = EAGAIN;
        ::close(fd);
    }
}

QString StagingDirectory::reason() const
{
    return FileSystemResult::failure(m_error).reason();
}

StagingDirectory::~StagingDirectory()
{
    if (m_fd < 0) {
        return;
    }
    removeFolder(m_path);
    ::close(m_fd);
}

FileSystemResult moveAsideOldVersion(const QString &root, const QString &id)
{
    // The identifier is kept as the name inside, never in the aside's own name,
    // which would not fit for an identifier as long as a file name may be.
    const FileSystemResult aside = makeUniqueDirectory(root + QLatin1Char('/') + s_oldVersionPrefix + s_uniqueSuffix);
    if (!aside) {
        return aside;
    }
    const FileSystemResult moved = renameNoReplace(root + QLatin1Char('/') + id, aside.path() + QLatin1Char('/') + id);
    if (!moved) {
        QDir().rmdir(aside.path());
        return moved;
    }
    return aside;
}

bool putBackOldVersion(const QString &aside, const QString &target)
{
    if (!renameNoReplace(aside + QLatin1Char('/') + QFileInfo(target).fileName(), target)) {
        return false;
    }
    QDir().rmdir(aside);
    return true;
}

FileSystemResult moveAsideForRemoval(const QString &packagePath)
{
    const QString root = QFileInfo(packagePath).path();
    const FileSystemResult aside = makeUniqueDirectory(root + QLatin1Char('/') + s_removedPrefix + s_uniqueSuffix);
    if (!aside) {
        return aside;
    }
    if (::rename(QFile::encodeName(packagePath).constData(), QFile::encodeName(aside.path()).constData()) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        QDir().rmdir(aside.path());
        return failed;
    }
    return aside;
}

void cleanUpPackageRoot(const QString &root)
{
    const QStringList leftovers = QDir(root).entryList(
        { QStringLiteral(".trove-*") }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : leftovers) {
        const QString path = root + QLatin1Char('/') + name;
        if (name.startsWith(s_stagingPrefix)) {
            if (isAbandonedStagingDirectory(path)) {
                qCDebug(TROVE_LOG) << "Removing the abandoned staging directory" << path;
                removeFolder(path);
            }
        } else if (name.startsWith(s_removedPrefix)) {
            removeFolder(path);
        } else if (name.startsWith(s_oldVersionPrefix)) {
            cleanUpOldVersion(root, name);
        }
    }
}

} // namespace Trove

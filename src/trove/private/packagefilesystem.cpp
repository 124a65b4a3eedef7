#include "packagefilesystem_p.h"

#include "filepath_p.h"
#include "packagecontents_p.h"
#include "trove_debug_p.h"

#include <varchive/vtreewriter.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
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
const QString s_leftoverPrefix = QStringLiteral(".trove-");
const QString s_previousVersionsName = QStringLiteral(".trove.previous");
// A package copied on several threads: this many entries, or this much data.
constexpr int ManyFiles = 64;
constexpr qint64 MuchData = 64 * 1024 * 1024;

void warnEntriesLeftOut(const QString &shownAs, const PackageContents &contents)
{
    for (const LeftOutEntry &entry : contents.leftOut) {
        warnEntryLeftOut(shownAs + entry.path, entry.reason);
    }
}

FileSystemResult makeUniqueDirectory(const QString &templatePath)
{
    QByteArray name = QFile::encodeName(templatePath);
    if (!::mkdtemp(name.data())) {
        return FileSystemResult::fromErrno();
    }
    return FileSystemResult::made(QFile::decodeName(name));
}

// Deletes the empty directory path that a step made and no longer needs; one
// that cannot be deleted is a leftover, which the next writer claims.
void removeUnusedDirectory(const QString &path)
{
    if (::rmdir(QFile::encodeName(path).constData()) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        qCWarning(TROVE_LOG) << "Could not delete" << path << ":" << failed.reason();
    }
}

// Renames the directory from to a new unique name made from templatePath:
// mkdtemp() reserves the name, and the rename takes it over, as a directory
// may replace an empty one. made() with the new name.
FileSystemResult renameToUnique(const QString &from, const QString &templatePath)
{
    const FileSystemResult reserved = makeUniqueDirectory(templatePath);
    if (!reserved) {
        return reserved;
    }
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(reserved.path()).constData()) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        removeUnusedDirectory(reserved.path());
        return failed;
    }
    return reserved;
}

// Deletes everything inside the open directory dirFd, as much as can be
// deleted, by names relative to it: unlinkat() needs no look-up of the whole
// path for each entry, which made removing a package of 100,000 files a
// fifth slower than rm -rf. Links are deleted, never followed. One descriptor
// is open per level of depth. Returns 0, or the error of the first entry that
// could not be deleted; an entry already gone counts as deleted.
int removeContents(int dirFd)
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
        const int error = errno;
        if (listFd >= 0) {
            ::close(listFd);
        }
        return error;
    }
    // A duplicate shares the position of the descriptor, which an earlier
    // listing may have left at the end.
    ::rewinddir(dir);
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

    int firstError = 0;
    const auto note = [&firstError](int error) {
        if (error != 0 && error != ENOENT && firstError == 0) {
            firstError = error;
        }
    };
    for (const Entry &entry : entries) {
        if (entry.isDirectory) {
            const int subFd = ::openat(dirFd, entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (subFd < 0) {
                note(errno);
            } else {
                note(removeContents(subFd));
                ::close(subFd);
            }
        }
        if (::unlinkat(dirFd, entry.name.constData(), entry.isDirectory ? AT_REMOVEDIR : 0) != 0) {
            note(errno);
        }
    }
    return firstError;
}

// The directory name in root, opened and held by flock(); -1 when it cannot
// be opened or another process holds it.
int openHeld(int rootFd, const char *name)
{
    const int fd = ::openat(rootFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The one entry of an aside ".trove-old-XXXXXX": the identifier of the
// package whose old version it holds; empty when it holds none, or more.
QString asideIdentifier(int asideFd)
{
    const int listFd = ::dup(asideFd);
    DIR *dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return QString();
    }
    ::rewinddir(dir);
    QString id;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            id = QFile::decodeName(entry->d_name);
            ++count;
        }
    }
    ::closedir(dir);
    return count == 1 ? id : QString();
}

FileSystemResult syncOpenedDirectory(int fd)
{
    return ::fsync(fd) == 0 ? FileSystemResult() : FileSystemResult::fromErrno();
}

} // namespace

FileSystemResult FileSystemResult::made(const QString &path)
{
    return FileSystemResult(path);
}

FileSystemResult FileSystemResult::failure(int error)
{
    if (error == 0) {
        return FileSystemResult();
    }
    return FileSystemResult(Failure { error, qt_error_string(error) });
}

FileSystemResult FileSystemResult::fromErrno()
{
    return failure(errno != 0 ? errno : EIO);
}

QString withReason(const QString &message, const QString &reason)
{
    return reason.isEmpty() ? message : message + QStringLiteral(": ") + reason;
}

FileSystemResult makeDirectory(const QString &path, bool sync)
{
    const QByteArray name = QFile::encodeName(path);
    const auto made = [&]() { return sync ? syncDirectory(QFileInfo(path).path()) : FileSystemResult(); };
    if (::mkdir(name.constData(), 0777) == 0) {
        return made();
    }
    if (errno == ENOENT) {
        const QString parent = QFileInfo(path).path();
        if (parent == path) {
            return FileSystemResult::fromErrno();
        }
        const FileSystemResult madeParent = makeDirectory(parent, sync);
        if (!madeParent) {
            return madeParent;
        }
        if (::mkdir(name.constData(), 0777) == 0) {
            return made();
        }
        return errno == EEXIST && QFileInfo(path).isDir() ? FileSystemResult() : FileSystemResult::fromErrno();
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
    // A tree that cannot be read whole keeps no link: what it leads to is
    // not known to be installed.
    const Result<PackageContents> contents = installableEntries(treePath);
    return contents
        && std::any_of(contents->entries.cbegin(), contents->entries.cend(),
            [&relative](const InstallableEntry &entry) { return entry.path == relative; });
}

void warnEntryLeftOut(const QString &shownPath, LeftOutEntry::Reason reason)
{
    switch (reason) {
    case LeftOutEntry::Reason::Hidden:
        break;
    case LeftOutEntry::Reason::LinkLeadsOutside:
        qCWarning(TROVE_LOG) << "Leaving out the symbolic link" << shownPath << "as it leads outside the package";
        break;
    case LeftOutEntry::Reason::LinkLeadsToLeftOut:
        qCWarning(TROVE_LOG) << "Leaving out the symbolic link" << shownPath
                             << "as it leads to nothing that is installed";
        break;
    case LeftOutEntry::Reason::HardLinkLeadsOutside:
        qCWarning(TROVE_LOG) << "Leaving out the hard link" << shownPath << "as it leads outside the package";
        break;
    case LeftOutEntry::Reason::HardLinkLeadsToLeftOut:
        qCWarning(TROVE_LOG) << "Leaving out the hard link" << shownPath << "as it leads to nothing that is installed";
        break;
    case LeftOutEntry::Reason::SpecialFile:
        qCWarning(TROVE_LOG) << "Leaving out" << shownPath << "as FIFOs, sockets and devices are not installed";
        break;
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

FileSystemResult copyFolder(const QString &sourcePath, const QString &targetPath, const ProgressHandler &progress,
    const std::function<bool()> &isCancelled, VFileDigests *digests)
{
    // What to copy is settled before anything is: a directory that cannot be
    // listed fails the copy instead of being copied empty.
    if (!isRealDirectory(sourcePath)) {
        return FileSystemResult::failure(ENOTDIR);
    }
    const Result<PackageContents> listed = installableEntries(sourcePath);
    if (!listed) {
        return FileSystemResult::failure(listed.error());
    }
    const PackageContents &contents = listed.value();
    warnEntriesLeftOut(withTrailingSlash(sourcePath), contents);
    // Written as an extraction writes, relative to directories opened without
    // following links; the files of a package of many files, or of much data,
    // on several threads: creating many small files is system calls that the
    // kernel runs for several threads at once, and a few threads starting
    // for a few files would only cost their start.
    const qint64 total = contents.totalSize();
    const bool many = contents.entries.size() >= ManyFiles || total >= MuchData;
    VTreeWriter writer(targetPath, many ? 0 : 1);
    writer.setTakesDigests(digests != nullptr);
    if (!writer.open()) {
        return FileSystemResult::failure(writer.errorNumber() != 0 ? writer.errorNumber() : EIO);
    }
    writer.setExpectedBytes(total);
    // Asked before each entry and while the last copies run: a cancelled job
    // stops with ECANCELED.
    if (isCancelled) {
        writer.setInterruptionCheck(isCancelled);
    }
    const auto failed = [&writer] {
        writer.finish();
        return FileSystemResult::failure(writer.errorNumber() != 0 ? writer.errorNumber() : EIO);
    };
    for (const InstallableEntry &entry : contents.entries) {
        bool ok = true;
        switch (entry.kind) {
        case InstallableEntry::Kind::Directory:
            ok = writer.makeDirectory(entry.path, 0777);
            break;
        case InstallableEntry::Kind::SymLink:
            ok = writer.makeSymLink(entry.path, entry.linkTarget);
            break;
        case InstallableEntry::Kind::File:
            ok = writer.copyFile(
                entry.path, joinPath({ sourcePath, entry.path }), int(entry.permissions & 0777), entry.size);
            if (ok && progress) {
                progress(writer.bytesCopied(), total);
            }
            break;
        }
        if (!ok) {
            return failed();
        }
    }
    const auto copied = [&progress, total](qint64 done) {
        if (progress) {
            progress(done, total);
        }
    };
    if (!writer.finish(copied)) {
        return failed();
    }
    copied(total);
    if (digests) {
        *digests = writer.fileDigests();
    }
    return FileSystemResult();
}

FileSystemResult removeFolder(const QString &folderPath)
{
    const QByteArray path = QFile::encodeName(folderPath);
    // O_NOFOLLOW: a folderPath that is a link is refused, never followed.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? FileSystemResult() : FileSystemResult::fromErrno();
    }
    const int error = removeContents(fd);
    ::close(fd);
    if (error != 0) {
        return FileSystemResult::failure(error);
    }
    return ::rmdir(path.constData()) == 0 ? FileSystemResult() : FileSystemResult::fromErrno();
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
    const QByteArray lockFile = QFile::encodeName(joinPath({ root, s_lockFileName }));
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

ClaimedDirectory::ClaimedDirectory(int fd, const QString &path)
    : m_fd(fd)
    , m_path(path)
{
}

ClaimedDirectory::ClaimedDirectory(ClaimedDirectory &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{
}

ClaimedDirectory &ClaimedDirectory::operator=(ClaimedDirectory &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

ClaimedDirectory::~ClaimedDirectory()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

FileSystemResult ClaimedDirectory::renameToUnique(const QString &templatePath)
{
    const FileSystemResult renamed = Trove::renameToUnique(m_path, templatePath);
    if (renamed) {
        m_path = renamed.path();
    }
    return renamed;
}

FileSystemResult ClaimedDirectory::remove()
{
    if (m_fd < 0) {
        return FileSystemResult();
    }
    // Emptied through the held descriptor, so that whatever the name now
    // stands for, only what this directory holds is deleted.
    int error = removeContents(m_fd);
    if (::rmdir(QFile::encodeName(m_path).constData()) != 0 && error == 0 && errno != ENOENT) {
        error = errno;
    }
    ::close(m_fd);
    m_fd = -1;
    return FileSystemResult::failure(error);
}

StagingDirectory::StagingDirectory(const QString &parent)
{
    // The cleanup of another process may claim the directory between mkdtemp()
    // and flock(), seeing it unheld, and delete it; such a directory is
    // detected (held by the other process, unlinked, or no longer the one we
    // opened) and another one is made.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const FileSystemResult made = makeUniqueDirectory(joinPath({ parent, s_stagingPrefix + s_uniqueSuffix }));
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
    // What cannot be deleted now is a leftover, which the next writer claims.
    const FileSystemResult removed = ClaimedDirectory(m_fd, m_path).remove();
    if (!removed) {
        qCWarning(TROVE_LOG) << "Could not delete the staging directory" << m_path << ":" << removed.reason();
    }
}

ClaimedDirectories claimLeftovers(const QString &root)
{
    ClaimedDirectories claimed;
    const int rootFd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = rootFd < 0 ? nullptr : ::fdopendir(::dup(rootFd));
    if (!dir) {
        if (rootFd >= 0) {
            ::close(rootFd);
        }
        return claimed;
    }
    const QByteArray prefix = QFile::encodeName(s_leftoverPrefix);
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.constData(), size_t(prefix.size())) == 0
            && (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);

    for (const QByteArray &name : names) {
        const QString path = joinPath({ root, QFile::decodeName(name) });
        const int fd = openHeld(rootFd, name.constData());
        if (fd < 0) {
            continue; // a live run's, or no directory
        }
        if (isOldVersionAside(QFile::decodeName(name))) {
            const QString id = asideIdentifier(fd);
            struct stat info;
            if (!id.isEmpty() && ::fstatat(rootFd, QFile::encodeName(id).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
                && errno == ENOENT) {
                qCWarning(TROVE_LOG) << "Restoring" << joinPath({ root, id }) << "whose update was interrupted";
                const QByteArray encoded = QFile::encodeName(id);
                if (::renameat(fd, encoded.constData(), rootFd, encoded.constData()) != 0) {
                    // Never deleted: it is the only version there is.
                    ::close(fd);
                    continue;
                }
                const FileSystemResult synced = syncOpenedDirectory(rootFd);
                if (!synced) {
                    qCWarning(TROVE_LOG) << "Could not sync" << root << ":" << synced.reason();
                }
            }
        }
        qCDebug(TROVE_LOG) << "Claiming what a killed run left at" << path;
        claimed.emplace_back(fd, path);
    }
    ::close(rootFd);
    return claimed;
}

void removeLeftovers(ClaimedDirectories &leftovers)
{
    for (ClaimedDirectory &leftover : leftovers) {
        const QString path = leftover.path();
        const FileSystemResult removed = leftover.remove();
        if (!removed) {
            qCWarning(TROVE_LOG) << "Could not delete" << path << "that a killed run left:" << removed.reason();
        }
    }
    leftovers.clear();
}

FileSystemResult cleanUpPackageRoot(const QString &root, int lockTimeoutMs)
{
    ClaimedDirectories leftovers;
    {
        const PackageRootLock lock(root, lockTimeoutMs);
        if (!lock.isLocked()) {
            return FileSystemResult::failure(lock.timedOut() ? EWOULDBLOCK : lock.error());
        }
        leftovers = claimLeftovers(root);
    }
    removeLeftovers(leftovers);
    return FileSystemResult();
}

namespace
{
// Deletes the aside directory of an update that did not happen, which holds
// nothing; one that cannot be deleted is a leftover for the next writer.
void removeEmptyAside(ClaimedDirectory &aside)
{
    const QString path = aside.path();
    const FileSystemResult removed = aside.remove();
    if (!removed) {
        qCWarning(TROVE_LOG) << "Could not delete" << path << ":" << removed.reason();
    }
}

// The fallback for file systems that refuse to exchange two directories: the
// old version aside, the new one in its place, with the old one put back on
// failure. The aside is held from its making on, so that no cleanup takes
// it for a leftover while this run lives.
FileSystemResult replaceInTwoRenames(const QString &staged, const QString &target, ClaimedDirectory *oldVersion)
{
    const QString root = QFileInfo(target).path();
    const QString id = QFileInfo(target).fileName();
    const FileSystemResult made = makeUniqueDirectory(joinPath({ root, s_oldVersionPrefix + s_uniqueSuffix }));
    if (!made) {
        return made;
    }
    const int fd = ::open(QFile::encodeName(made.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        if (fd >= 0) {
            ::close(fd);
        }
        removeUnusedDirectory(made.path());
        return failed;
    }
    ClaimedDirectory aside(fd, made.path());
    const QString asideOld = joinPath({ aside.path(), id });
    const FileSystemResult movedAside = renameNoReplace(target, asideOld);
    if (!movedAside) {
        removeEmptyAside(aside);
        return movedAside;
    }
    const FileSystemResult placed = renameNoReplace(staged, target);
    if (!placed) {
        const FileSystemResult putBack = renameNoReplace(asideOld, target);
        if (!putBack) {
            // The aside holds the only version there is: it stays as an
            // interrupted update, which readers see through and the next
            // writer puts back.
            qCWarning(TROVE_LOG) << "Could not put back the old version of" << target << "from" << aside.path() << ":"
                                 << putBack.reason();
            return placed;
        }
        removeEmptyAside(aside);
        return placed;
    }
    // Renamed once more, so that what a failed deletion leaves is never taken
    // for an interrupted update and put back.
    const FileSystemResult renamed = aside.renameToUnique(joinPath({ root, s_removedPrefix + s_uniqueSuffix }));
    if (!renamed) {
        qCWarning(TROVE_LOG) << "Could not rename the old version of" << target << "in" << aside.path() << ":"
                             << renamed.reason();
    }
    *oldVersion = std::move(aside);
    return FileSystemResult();
}
} // namespace

FileSystemResult publishPackage(
    const QString &staged, const QString &target, bool replace, ClaimedDirectory *oldVersion)
{
    if (!replace) {
        return renameNoReplace(staged, target);
    }
    if (::renameat2(AT_FDCWD, QFile::encodeName(staged).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
            RENAME_EXCHANGE)
        == 0) {
        return FileSystemResult();
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return FileSystemResult::fromErrno();
    }
    return replaceInTwoRenames(staged, target, oldVersion);
}

FileSystemResult moveAsideForRemoval(const QString &packagePath, ClaimedDirectory *removed)
{
    // The package's own directory is held before it is renamed, so that it
    // is held under its new name from the first moment on.
    const int fd = ::open(QFile::encodeName(packagePath).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return FileSystemResult::fromErrno();
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        ::close(fd);
        return failed;
    }
    const FileSystemResult moved
        = renameToUnique(packagePath, joinPath({ QFileInfo(packagePath).path(), s_removedPrefix + s_uniqueSuffix }));
    if (!moved) {
        ::close(fd);
        return moved;
    }
    *removed = ClaimedDirectory(fd, moved.path());
    return moved;
}

QString interruptedUpdateOf(const QString &root, const QString &id)
{
    if (id.isEmpty() || pathExists(joinPath({ root, id }))) {
        return QString();
    }
    const QStringList asides = QDir(root).entryList(
        { s_oldVersionPrefix + QLatin1Char('*') }, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &aside : asides) {
        const QString held = joinPath({ root, aside, id });
        if (isRealDirectory(held)) {
            return held;
        }
    }
    return QString();
}

bool isOldVersionAside(const QString &name)
{
    return name.startsWith(s_oldVersionPrefix);
}

bool isInterruptedUpdate(int rootFd, const char *asideName)
{
    const int fd = ::openat(rootFd, asideName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const QString id = asideIdentifier(fd);
    ::close(fd);
    struct stat info;
    return !id.isEmpty() && ::fstatat(rootFd, QFile::encodeName(id).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        && errno == ENOENT;
}

FileSystemResult syncFileSystem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FileSystemResult::fromErrno();
    }
    // Since Linux 5.8 syncfs() reports the write-back errors of the file system.
    const FileSystemResult synced = ::syncfs(fd) == 0 ? FileSystemResult() : FileSystemResult::fromErrno();
    ::close(fd);
    return synced;
}

FileSystemResult syncDirectory(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FileSystemResult::fromErrno();
    }
    const FileSystemResult synced = syncOpenedDirectory(fd);
    ::close(fd);
    return synced;
}

QString previousVersionOf(const QString &root, const QString &id)
{
    return joinPath({ root, s_previousVersionsName, id });
}

FileSystemResult keepAsPreviousVersion(const QString &oldVersion, const QString &root, const QString &id, bool sync)
{
    const QString directory = joinPath({ root, s_previousVersionsName });
    const FileSystemResult made = makeDirectory(directory, sync);
    if (!made) {
        return made;
    }
    const QByteArray from = QFile::encodeName(oldVersion);
    const QByteArray to = QFile::encodeName(previousVersionOf(root, id));
    // A previous version kept before changes places with the old one, which
    // replaces it in one step; a link or file in its place is never followed.
    const bool keptBefore = isRealDirectory(previousVersionOf(root, id));
    const int renamed = keptBefore
        ? ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE)
        : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (renamed != 0) {
        return FileSystemResult::fromErrno();
    }
    if (sync) {
        const FileSystemResult synced = syncDirectory(directory);
        if (!synced) {
            return synced;
        }
        return syncDirectory(QFileInfo(oldVersion).path());
    }
    return FileSystemResult();
}

FileSystemResult moveAsidePreviousVersion(const QString &root, const QString &id, ClaimedDirectory *removed)
{
    const QString previous = previousVersionOf(root, id);
    const QByteArray name = QFile::encodeName(previous);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? FileSystemResult() : FileSystemResult::fromErrno();
    }
    // Held before it is renamed, as a removed package is.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const FileSystemResult failed = FileSystemResult::fromErrno();
        ::close(fd);
        return failed;
    }
    const FileSystemResult moved = renameToUnique(previous, joinPath({ root, s_removedPrefix + s_uniqueSuffix }));
    if (!moved) {
        ::close(fd);
        return moved;
    }
    *removed = ClaimedDirectory(fd, moved.path());
    return moved;
}

FileSystemResult exchangeWithPreviousVersion(const QString &root, const QString &id, bool sync)
{
    const QString installed = joinPath({ root, id });
    const QString previous = previousVersionOf(root, id);
    if (!isRealDirectory(installed) || !isRealDirectory(previous)) {
        return FileSystemResult::failure(ENOENT);
    }
    if (::renameat2(AT_FDCWD, QFile::encodeName(installed).constData(), AT_FDCWD,
            QFile::encodeName(previous).constData(), RENAME_EXCHANGE)
        != 0) {
        return FileSystemResult::fromErrno();
    }
    if (!sync) {
        return FileSystemResult();
    }
    const FileSystemResult synced = syncDirectory(joinPath({ root, s_previousVersionsName }));
    return synced ? syncDirectory(root) : synced;
}

} // namespace Trove

// Internal to libtrove: not API, never installed.
#pragma once

#include "packagecontents_p.h"
#include "trove_autotest_export_p.h"

#include <QString>

#include <functional>

// The file-system steps of the install worker. A package root is changed only
// by renames of whole directories, done while the root's lock is held, so that
// a reader of the root sees a package either complete or not at all:
//   - new packages are built in a staging directory ".trove-staging-XXXXXX"
//     inside the root and renamed into place;
//   - an updated package's old version is moved into ".trove-old-XXXXXX/<id>"
//     before the new one takes its place, and deleted after;
//   - a removed package is renamed to ".trove-removed-XXXXXX" and deleted.
// All of these are hidden entries, which no listing yields; whatever a crashed
// run leaves of them is cleaned up by the next writer of the root.

namespace Trove
{
//! Called with the bytes done so far and the total.
using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

/**
 * The outcome of a file-system step: success (with the path of what it made,
 * for the steps that make something), or the error number of the call that
 * failed, so that the message for the user can say why.
 */
class FileSystemResult
{
public:
    FileSystemResult() = default;
    static FileSystemResult made(const QString &path);
    static FileSystemResult failure(int error);
    //! The failure that errno holds now; EIO should it hold none.
    static FileSystemResult fromErrno();

    explicit operator bool() const { return m_error == 0; }
    int error() const { return m_error; }
    QString path() const { return m_path; }
    //! The system's words for the failure, such as "Permission denied";
    //! empty on success.
    QString reason() const;

private:
    int m_error = 0;
    QString m_path;
};

//! message followed by ": " and reason, or message alone without a reason.
QString withReason(const QString &message, const QString &reason);

/**
 * Creates the directory path and the missing directories above it; a path
 * that already is a directory, or a link to one, is fine. Fails with ENOTDIR
 * when something else stands at path.
 */
FileSystemResult makeDirectory(const QString &path);

/**
 * Copies into targetPath (created, one level, when missing) what
 * installableEntries() says an install of the package directory sourcePath
 * copies, with a warning for each symbolic link left out: a package never
 * carries content from outside itself. An existing file in the target is
 * never overwritten; the copy fails instead.
 */
FileSystemResult copyFolder(
    const QString &sourcePath, const QString &targetPath, const ProgressHandler &progress = ProgressHandler());

//! The bytes of the files that copyFolder() would copy.
qint64 folderSize(const QString &folderPath);

/**
 * Deletes the directory folderPath and everything below it, as much as can be
 * deleted; true when it is gone. Symbolic links below it are deleted, never
 * followed; a folderPath that is itself a link is refused.
 */
bool removeFolder(const QString &folderPath);

/**
 * Deletes, below an extracted tree, what installableEntries() says an install
 * leaves out, with a warning for each symbolic link, which names it as shownAs
 * followed by its path below the tree. False when one of them cannot be
 * deleted.
 */
bool pruneExtractedTree(const QString &treePath, const QString &shownAs);

//! False for a symbolic link below treePath that installableEntries() leaves
//! out: copyFolder() does not copy it.
bool staysInside(const QString &path, const QString &treePath);

//! The one warning for a symbolic link that an install leaves out.
void warnLinkLeftOut(const QString &shownPath, LeftOutEntry::Reason reason);

//! True for a FIFO, socket or device, or a link to one.
bool isSpecialFile(const QString &path);

//! True for a directory that is not a symbolic link.
bool isRealDirectory(const QString &path);
//! True when anything exists at path, a dangling symbolic link included.
bool pathExists(const QString &path);

//! Renames from to to, failing (EEXIST) when anything exists at to.
FileSystemResult renameNoReplace(const QString &from, const QString &to);

/**
 * The exclusive lock of a package root: the file ".trove.lock" in the root,
 * locked with flock(). The descriptor is close-on-exec, so dependency handlers
 * never inherit the lock. The constructor waits at most timeoutMs for it.
 */
class TROVE_AUTOTEST_EXPORT PackageRootLock
{
public:
    explicit PackageRootLock(const QString &root, int timeoutMs = defaultTimeout());
    ~PackageRootLock();
    PackageRootLock(const PackageRootLock &) = delete;
    PackageRootLock &operator=(const PackageRootLock &) = delete;

    bool isLocked() const { return m_fd >= 0; }
    //! Why the lock could not be taken, when the system said why; empty when
    //! another process held it for the whole wait.
    QString reason() const;

    static int defaultTimeout();
    //! Changes the wait of later locks; for tests.
    static void setDefaultTimeout(int timeoutMs);

private:
    int m_fd = -1;
    int m_error = 0;
};

/**
 * A new directory ".trove-staging-XXXXXX" inside a parent directory, locked
 * (flock on the directory) for as long as this object lives, so that the
 * cleanup of another process never takes it for a leftover. Removed with its
 * content by the destructor.
 */
class StagingDirectory
{
public:
    explicit StagingDirectory(const QString &parent);
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory &) = delete;
    StagingDirectory &operator=(const StagingDirectory &) = delete;

    bool isValid() const { return m_fd >= 0; }
    //! Why the directory could not be made; empty when it is valid.
    QString reason() const;
    //! Without a trailing '/'.
    QString path() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
    int m_error = 0;
};

/**
 * Moves the installed package root/id out of the way, into a new hidden
 * directory ".trove-old-XXXXXX" in the root, as its one entry id; made() with
 * that directory. Call with the root's lock held.
 */
FileSystemResult moveAsideOldVersion(const QString &root, const QString &id);

//! Moves the old version that moveAsideOldVersion() put into aside back to
//! target, and removes aside. Call with the root's lock held.
bool putBackOldVersion(const QString &aside, const QString &target);

/**
 * Moves the package directory packagePath to a hidden ".trove-removed-XXXXXX"
 * in its root; made() with the new path. Call with the root's lock held.
 */
FileSystemResult moveAsideForRemoval(const QString &packagePath);

/**
 * Cleans up after runs that crashed while they changed root: deletes staging
 * directories that no process holds, removed packages, and old versions whose
 * new version is in place; an old version whose new one never arrived is put
 * back. Call with the root's lock held.
 */
void cleanUpPackageRoot(const QString &root);

} // namespace Trove

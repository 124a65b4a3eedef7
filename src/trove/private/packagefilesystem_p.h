// Internal to libtrove: not API, never installed.
#pragma once

#include "packagecontents_p.h"
#include "result_p.h"

#include <varchive/vfiledigest.h>

#include <QString>

#include <functional>
#include <vector>

// The file-system steps of the install worker, and the protocol by which a
// package root changes, so that a reader of the root sees each package whole
// or not at all, after a crash or a power cut as well as while a change runs.
// It is stated here and only here; the worker follows it step by step.
//
// A writer (install, update, replace, removal):
//   1. takes the root's lock (".trove.lock", flock()) for a moment and claims
//      what killed runs left in the root (see below), so that their space is
//      free before it stages anything; it deletes them once the lock is
//      released;
//   2. builds the new package in a staging directory ".trove-staging-XXXXXX"
//      inside the root, without the lock;
//   3. syncs the root's file system (syncfs()), so that every file and
//      directory of the staged package is on disk before it is published;
//   4. takes the lock again, checks the target once more, and publishes:
//      - a new package: one rename of the staged directory to <id>, which
//        never replaces anything (RENAME_NOREPLACE);
//      - an update or replace: one exchange of the staged directory and <id>
//        (renameat2() with RENAME_EXCHANGE), after which the staging holds
//        the old version: there is no moment without the package. Where the
//        file system refuses the exchange, two renames: <id> to
//        ".trove-old-XXXXXX/<id>", the staged directory to <id>, and the
//        aside to ".trove-removed-XXXXXX" once the new version is in place;
//      - a removal: one rename of <id> to ".trove-removed-XXXXXX";
//   5. syncs the root directory (fsync()), so that the rename is on disk
//      before anything of the old version is deleted, and releases the lock;
//   6. deletes the old version or the removed package, without the lock.
//      What cannot be deleted stays in its ".trove-" directory, which no
//      listing shows, for the next writer to retry.
// With syncing off (PackageJob::setSyncToDisk(false), trovetool --no-sync)
// steps 3 and 5 are left out, for roots that can be rebuilt: a crash may then
// lose the change, or a package's data, but the renames keep their order.
//
// Every ".trove-" directory is held, by flock() on the directory itself, by
// the run that made it for as long as that run lives, and the kernel lets go
// of it when the run dies. One that no process holds is a leftover: a
// staging (a new version never published, or an old one exchanged out:
// garbage either way), removed remains, or an old version of an interrupted
// two-rename update. That last one is put back under the lock by the next
// writer when its <id> is missing, and readers see through it until then.
//
// The previous version of a package, which an update keeps unless told not
// to, lives in ".trove.previous/<id>": like the lock, a ".trove." entry is
// the root's for good, never a leftover, and no clean-up deletes it. At most
// one previous version is kept per package:
//   - an update that keeps it, in step 4 right after publishing, under the
//     lock, moves the old version to ".trove.previous/<id>" (an exchange with
//     the version kept there before, which then goes with the old version's
//     remains in step 6; a rename when none is kept). A kill between the two
//     steps leaves the new version installed and the previous one as it was;
//   - an update that does not keep it moves the kept one out of sight, to a
//     ".trove-removed-XXXXXX", in step 4, and deletes it in step 6;
//   - a removal does the same before it moves the package aside, so that a
//     kill between the two leaves the package installed without a previous
//     version, never a previous version without its package;
//   - a rollback, in step 4, exchanges <id> and ".trove.previous/<id>" in one
//     renameat2() with RENAME_EXCHANGE, and syncs both directories in step 5:
//     whenever it is killed, one of the two versions is installed and the
//     other kept. A file system that cannot exchange refuses the rollback.

namespace Trove
{
//! Called with the bytes done so far and the total.
using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

/**
 * The outcome of a file-system step, a Result whose value is the path of
 * what the step made (empty for the steps that make nothing) and whose
 * failure holds the error number of the call that failed, with the system's
 * words for it (such as "Permission denied"), so that the message for the
 * user can say why.
 */
class [[nodiscard]] FileSystemResult : public Result<QString>
{
public:
    FileSystemResult() = default;
    static FileSystemResult made(const QString &path);
    //! The failure of error; a success for 0.
    static FileSystemResult failure(int error);
    //! The failure that errno holds now; EIO should it hold none.
    static FileSystemResult fromErrno();

    //! What the step made; empty on failure.
    QString path() const { return isOk() ? value() : QString(); }

private:
    using Result<QString>::Result;
};

//! message followed by ": " and reason, or message alone without a reason.
QString withReason(const QString &message, const QString &reason);

/**
 * Creates the directory path and the missing directories above it; a path
 * that already is a directory, or a link to one, is fine. Fails with ENOTDIR
 * when something else stands at path. With sync, the entry of each directory
 * made is on disk (fsync() of its parent) before it returns, so that a
 * package root made for an install does not vanish with a power cut.
 */
FileSystemResult makeDirectory(const QString &path, bool sync = false);

/**
 * Copies into targetPath (created with its missing parents) what
 * installableEntries() says an install of the package directory sourcePath
 * copies, with a warning for each symbolic link left out: a package never
 * carries content from outside itself. It writes as an extraction does
 * (VTreeWriter): relative to directories opened without following links, so
 * that a link in the target's way fails the copy instead of leading it
 * elsewhere, and an existing file is never overwritten. The files of a
 * package of many files are copied on several threads, with the same tree
 * and the same failure as one thread. isCancelled is asked before each entry
 * and while the last files are copied: true stops the copy with ECANCELED.
 * With digests, each file's SHA-256 is taken as it is written and left there.
 */
FileSystemResult copyFolder(const QString &sourcePath, const QString &targetPath,
    const ProgressHandler &progress = ProgressHandler(), const std::function<bool()> &isCancelled = {},
    VFileDigests *digests = nullptr);

/**
 * Deletes the directory folderPath and everything below it, as much as can be
 * deleted; a success when it is gone (or was not there), otherwise the
 * failure of the first entry that could not be deleted. Symbolic links below
 * it are deleted, never followed; a folderPath that is itself a link is
 * refused.
 */
FileSystemResult removeFolder(const QString &folderPath);

//! False for a symbolic link below treePath that installableEntries() leaves
//! out: copyFolder() does not copy it.
bool staysInside(const QString &path, const QString &treePath);

//! The one warning for a link, hard or symbolic, or a FIFO, socket or device
//! that an install leaves out (hidden entries go without a word).
void warnEntryLeftOut(const QString &shownPath, LeftOutEntry::Reason reason);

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
class PackageRootLock
{
public:
    PackageRootLock(const QString &root, int timeoutMs);
    ~PackageRootLock();
    PackageRootLock(const PackageRootLock &) = delete;
    PackageRootLock &operator=(const PackageRootLock &) = delete;

    bool isLocked() const { return m_fd >= 0; }
    //! True when another process held the lock for the whole wait.
    bool timedOut() const { return m_fd < 0 && m_error == 0; }
    //! Why the lock could not be taken, when the system said why; empty when
    //! it timed out.
    QString reason() const;
    //! The error number behind reason(); 0 when it timed out.
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

/**
 * A ".trove-" directory of a package root, held by flock() on the directory
 * for as long as this object lives (see the protocol above); remove() deletes
 * it with what it holds. Moves only.
 */
class ClaimedDirectory
{
public:
    ClaimedDirectory() = default;
    ClaimedDirectory(ClaimedDirectory &&other) noexcept;
    ClaimedDirectory &operator=(ClaimedDirectory &&other) noexcept;
    ~ClaimedDirectory();

    //! Claims the directory path, whose descriptor fd (held by flock())
    //! becomes this object's.
    ClaimedDirectory(int fd, const QString &path);

    bool isValid() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    //! Renames the directory to a new unique name made from templatePath
    //! (see mkdtemp()), where it stays held.
    FileSystemResult renameToUnique(const QString &templatePath);
    //! Deletes the directory with everything below it, as much as can be
    //! deleted, and lets go of it; a failure (why the first entry could not
    //! be deleted) leaves the rest for the next writer.
    FileSystemResult remove();

private:
    int m_fd = -1;
    QString m_path;
};

using ClaimedDirectories = std::vector<ClaimedDirectory>;

/**
 * A new directory ".trove-staging-XXXXXX" inside a parent directory, held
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

//! Step 1 of the protocol, under the root's lock: claims what killed runs
//! left in root and puts back the old version of an interrupted two-rename
//! update whose identifier is missing. Delete what it returns without the lock.
ClaimedDirectories claimLeftovers(const QString &root);

//! Deletes what claimLeftovers() claimed, as much as can be deleted.
void removeLeftovers(ClaimedDirectories &leftovers);

/**
 * Step 1 of the protocol as a whole, for a writer that stages next: takes the
 * lock of root (waiting at most lockTimeoutMs), claims what killed runs left
 * there, releases the lock and deletes it. Fails as the lock failed.
 */
FileSystemResult cleanUpPackageRoot(const QString &root, int lockTimeoutMs);

/**
 * Publishes the staged package directory staged as target (step 4), under
 * the root's lock: a rename that replaces nothing when replace is false;
 * otherwise an exchange with the installed target, or, where the file system
 * refuses one, the two renames of the protocol, after which oldVersion holds
 * the old version. Either way nothing of the old version is deleted yet.
 */
FileSystemResult publishPackage(
    const QString &staged, const QString &target, bool replace, ClaimedDirectory *oldVersion);

/**
 * Moves the installed package directory packagePath out of sight, to a held
 * ".trove-removed-XXXXXX" in its root (step 4 of a removal), under the root's
 * lock; removed then holds it.
 */
FileSystemResult moveAsideForRemoval(const QString &packagePath, ClaimedDirectory *removed);

//! Where the previous version of the package id of root is kept:
//! "<root>/.trove.previous/<id>".
QString previousVersionOf(const QString &root, const QString &id);

/**
 * Step 4 of an update that keeps the version it replaces, under the root's
 * lock: the old version, now at oldVersion, becomes the previous version of
 * id; one kept there before takes oldVersion's place, where step 6 deletes
 * it. With sync, the directories are on disk before it returns.
 */
FileSystemResult keepAsPreviousVersion(const QString &oldVersion, const QString &root, const QString &id, bool sync);

/**
 * Moves the previous version of id, where one is kept, out of sight, to a
 * held ".trove-removed-XXXXXX" in root that removed then holds, under the
 * root's lock; success, with removed left invalid, when none is kept.
 */
FileSystemResult moveAsidePreviousVersion(const QString &root, const QString &id, ClaimedDirectory *removed);

/**
 * A rollback's step 4 and 5, under the root's lock: exchanges the installed
 * package root/id and its previous version in one step (ENOENT when either is
 * missing or no real directory), then, with sync, puts the exchange on disk.
 */
FileSystemResult exchangeWithPreviousVersion(const QString &root, const QString &id, bool sync);

/**
 * Where readers find the package id of root while an update that moved its
 * old version aside is interrupted (see the protocol): the old version's
 * directory, or empty when root/id exists or no such update is pending.
 */
QString interruptedUpdateOf(const QString &root, const QString &id);

//! True for the name of the directory that holds an old version moved aside.
bool isOldVersionAside(const QString &name);

//! True when the aside directory asideName of the open root rootFd holds the
//! old version of a package that is missing from the root (see
//! interruptedUpdateOf()), whatever process holds it.
bool isInterruptedUpdate(int rootFd, const char *asideName);

//! Writes to disk what the file system holding path has not yet written
//! (syncfs()): one call for a whole staged tree, far cheaper than an fsync()
//! of each of its files, which costs a journal commit each.
FileSystemResult syncFileSystem(const QString &path);

//! Writes the entries of the directory path to disk (fsync() of it).
FileSystemResult syncDirectory(const QString &path);

} // namespace Trove

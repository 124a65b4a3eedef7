// Internal to libtrove: not API, never installed.
#pragma once

#include <QByteArray>

#include <functional>
#include <vector>

namespace Trove
{
//! Where a walk of a tree failed: a path below its top ('/'-separated, empty
//! for the top itself) and the error number; no failure while error is 0.
struct WalkFailure
{
    QByteArray path;
    int error = 0;

    bool failed() const { return error != 0; }
};

/**
 * Lists the directory open at directoryFd, whose path below the top is path
 * (empty for the top, else without a trailing '/'), and appends the names of
 * the sub-directories to walk to below. Called on one of the walk's threads,
 * thread being its number (below the walk's threads), so that each thread
 * can keep what it finds apart and without a lock. The descriptor stays the
 * walk's: a listing takes a dup() of it.
 */
using DirectoryVisitor
    = std::function<WalkFailure(int thread, int directoryFd, const QByteArray &path, std::vector<QByteArray> &below)>;

/**
 * Reads the directory open at directoryFd (which stays the caller's) and
 * calls found with the name of each of its entries but "." and "..", in the
 * file system's order, until found returns a failure, which is the result. A
 * failure of the listing itself names path.
 */
WalkFailure forEachEntry(
    int directoryFd, const QByteArray &path, const std::function<WalkFailure(const char *name)> &found);

//! The threads of a walk: the machine's cores, at most eight.
int walkThreads();

/**
 * Walks the tree whose top directory is open at topFd (which stays the
 * caller's) by descriptors, a directory a task on threads threads (0:
 * walkThreads()), the calling thread one of them, the others started as
 * there are directories for them: listing a directory of many entries is one
 * system call for each, fstatat() and readlinkat(), which the kernel runs for
 * several threads at once. Each sub-directory is opened relative to its
 * parent without following links (O_NOFOLLOW), so a directory renamed during
 * the walk cannot send it elsewhere.
 *
 * The directories are visited in no particular order. A failure (of a visit,
 * or of opening a sub-directory) does not stop the walk, whose result is the
 * failure with the path that comes first in byte order: the same whatever
 * the threads and their timing. Directories whose paths come after the
 * failure known are not visited any more, and no sub-directory of a
 * directory whose visit failed is.
 */
WalkFailure walkDirectories(int topFd, const DirectoryVisitor &visit, int threads = 0);
} // namespace Trove

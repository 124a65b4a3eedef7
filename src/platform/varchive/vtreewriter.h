#pragma once

#include <varchive/varchive_export.h>
#include <varchive/vfiledigest.h>

#include <QString>

#include <functional>
#include <memory>

class VTreeWriterPrivate;

/**
 * Writes a tree of directories, files and symbolic links below a target
 * directory as an extraction does: every path is opened element by element
 * relative to directory descriptors taken without following links, so that a
 * link in the way makes the write fail instead of leading it elsewhere, and
 * nothing that exists is overwritten. Paths are relative and plain: an empty,
 * "." or ".." element, a leading slash or a NUL fails the call (EINVAL).
 *
 * Files are copied on several threads, the files of one directory by one
 * thread; directories and links are made on the calling thread, in the order
 * given. Give a directory before what it holds. The tree is complete, or the
 * first failure known, once finish() returns; the tree written and the
 * failure reported are the same whatever the number of threads.
 *
 * One writer is used from one thread; the progress and interruption
 * callbacks are called on that thread.
 */
class VARCHIVE_EXPORT VTreeWriter
{
public:
    /** Asked between the calls and while finish() waits; true stops the writer. */
    using InterruptionCheck = std::function<bool()>;
    /** Receives the bytes of the files copied so far. */
    using ProgressHandler = std::function<void(qint64 copied)>;

    /**
     * A writer into target, which it creates with its missing parents when
     * open() is called; threads as VArchive::setThreadCount() takes them (0:
     * as many as the machine has cores, up to eight; 1: the calling thread).
     */
    explicit VTreeWriter(const QString &target, int threads = 0);
    /** Waits for the files still being copied; what was written stays. */
    ~VTreeWriter();

    /** Opens the target; false with errorString() when it cannot be made or opened. */
    bool open();
    /**
     * Whether the writer takes the SHA-256 of every file it copies, from the
     * bytes it writes (fileDigests()); false by default. Called before
     * open(). The data of each file then passes once through the thread
     * that copies it, read, digested and written, instead of being copied by
     * the kernel.
     */
    void setTakesDigests(bool take);
    /** The digests of the files copied, once finish() has returned true. */
    VFileDigests fileDigests() const;
    /**
     * The bytes that the files to copy hold in all, which lets finish() tell
     * its progress at each whole percent instead of now and then.
     */
    void setExpectedBytes(qint64 bytes);
    /**
     * Lets a caller stop a long copy (a cancelled job): once check returns
     * true, the next call and finish() fail with ECANCELED, and copies not
     * yet begun are dropped; what was written stays for the caller to remove.
     */
    void setInterruptionCheck(const InterruptionCheck &check);

    /**
     * Makes the directory path ('/'-separated, relative to the target), with
     * permissions (reduced by the umask); an existing directory is entered.
     */
    bool makeDirectory(const QString &path, int permissions = 0777);
    /** Makes a symbolic link at path whose text is linkTarget, exactly. */
    bool makeSymLink(const QString &path, const QString &linkTarget);
    /**
     * Copies the regular file sourceFile (never what a link in its place
     * leads to) to the new file path, with permissions (reduced by the umask),
     * on one of the threads; the kernel copies the data where it can. size,
     * the file's size when the caller knows it, lets large files spread over
     * the threads. Returns false once a copy has failed.
     */
    bool copyFile(const QString &path, const QString &sourceFile, int permissions, qint64 size = -1);

    /**
     * Waits until every file is copied; false with the first failure. While
     * it waits, progress is called with bytesCopied() at each whole percent
     * of setExpectedBytes() (now and then without it).
     */
    bool finish(const ProgressHandler &progress = {});
    /** The bytes of the files copied so far. */
    qint64 bytesCopied() const;

    /** Why the first call that failed failed. */
    QString errorString() const;
    /** The errno of that failure (ECANCELED for an interruption), or 0. */
    int errorNumber() const;

private:
    Q_DISABLE_COPY(VTreeWriter)
    const std::unique_ptr<VTreeWriterPrivate> d;
};

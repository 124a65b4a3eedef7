#pragma once

// Internal to VArchive: not API, never installed.

#include <varchive/vfiledigest.h>

#include <QString>
#include <QStringList>

#include <cerrno>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <nettle/sha2.h>

/**
 * Where the writers of one extraction or copy, on whatever thread, leave the
 * digests of the files they finish.
 */
class VDigestSink
{
public:
    void add(const VFileDigest &digest)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_digests.append(digest);
    }
    //! What was added; called once every writer is done.
    VFileDigests take()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_digests, VFileDigests());
    }

private:
    std::mutex m_mutex;
    VFileDigests m_digests;
};

/**
 * Creates the directories, files and symbolic links of an extraction below one
 * target directory, always relative to directory file descriptors that were
 * opened without following symbolic links. A link that an earlier entry (or
 * anything already in the target) placed on the way therefore makes the write
 * fail instead of leading it elsewhere, and nothing that exists is overwritten.
 *
 * Paths are lists of elements below the target; the caller has checked that
 * no element is empty, "." or "..".
 */
class VDiskWriter
{
public:
    VDiskWriter() = default;
    ~VDiskWriter();

    //! Whether path is relative and made of plain elements ('/'-separated,
    //! none empty, "." or "..", no NUL): what the writer may be given.
    static bool isPlainPath(const QString &path);

    //! Opens target, creating it and its missing parents first.
    bool open(const QString &target);
    //! Makes every file finished from now on leave the SHA-256 of the bytes
    //! written, holes as zeros, in sink (none with null). A file written out
    //! of order, or shortened, leaves none: its reader takes its own.
    void setDigestSink(VDigestSink *sink) { m_digestSink = sink; }

    //! Makes the directory path with permissions (its missing parents with
    //! 0755), or enters it where it exists.
    bool makeDirectory(const QStringList &path, int permissions = 0755);
    bool makeSymLink(const QStringList &path, const QString &linkTarget);
    //! Makes path a second name of the file at target, which was written
    //! before; a link at target is linked itself, never followed.
    bool makeHardLink(const QStringList &path, const QStringList &target);

    //! Creates a new file (mode 0644, or 0755 when executable) and makes it
    //! the one that writeData(), extendFile() and finishFile() work on.
    bool beginFile(const QStringList &path, bool executable);
    //! The same, with the permissions given.
    bool beginFileWithPermissions(const QStringList &path, int permissions);
    //! Copies the rest of the file open at sourceFd into the file begun, in
    //! the kernel where the file systems allow it and no digest is taken.
    //! copied, when given, is told the bytes of each piece as it is written.
    bool copyFrom(int sourceFd, const std::function<void(qint64 bytes)> &copied = {});
    //! Writes at offset; what lies between the end of the file and offset
    //! stays a hole.
    bool writeData(qint64 offset, const char *data, size_t size);
    //! Makes the file size bytes long, the bytes added a hole.
    bool extendFile(qint64 size);
    bool finishFile();
    //! Closes the file begun, if any, after a failure: what was written stays.
    void abandonFile();

    QString errorString() const { return m_errorString; }
    //! The errno of the last failure.
    int error() const { return m_error; }
    //! The last failure was a full disk or quota.
    bool isOutOfSpace() const { return m_error == ENOSPC || m_error == EDQUOT; }
    //! The size of the blocks that the target's file system allocates.
    qint64 blockSize() const { return m_blockSize; }

private:
    Q_DISABLE_COPY(VDiskWriter)

    struct OpenDirectory
    {
        QString name;
        int fd;
    };

    //! Makes the first depth elements of path the chain of open directories,
    //! creating those that are missing (the last with lastPermissions, the
    //! others with 0755), and returns the innermost one's descriptor (the
    //! target's for depth 0), or -1.
    int enter(const QStringList &path, int depth, int lastPermissions = 0755);
    void closeDirectoriesFrom(size_t depth);
    bool fail(const QStringList &path, int error);
    //! Adds size bytes at offset to the digest of the file begun.
    void digest(qint64 offset, const char *data, size_t size);
    //! Adds the zeros of a hole up to offset.
    void digestHoleUpTo(qint64 offset);
    bool copyThroughBuffer(int sourceFd, const std::function<void(qint64 bytes)> &copied);

    int m_targetFd = -1;
    qint64 m_blockSize = 4096;
    //! The chain of directories from the target down to the last parent used;
    //! archives list siblings together, so most entries reuse all of it.
    std::vector<OpenDirectory> m_openDirectories;
    int m_fileFd = -1;
    QStringList m_filePath;
    VDigestSink *m_digestSink = nullptr;
    //! Whether the file begun is being digested, and up to where.
    bool m_digesting = false;
    qint64 m_digestedEnd = 0;
    sha256_ctx m_digest;
    QString m_errorString;
    int m_error = 0;
};

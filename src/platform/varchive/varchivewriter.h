#pragma once

#include <varchive/varchive_export.h>

#include <QString>

#include <memory>
#include <optional>

class VArchiveWriterPrivate;

/**
 * Writes a zip or compressed tar archive with libarchive, reproducibly: the
 * same entries, given in the same order, give the same bytes on any machine,
 * whoever runs it, whenever and wherever.
 *
 * The caller gives the entries in the order they are to be stored. Every
 * entry gets the modification time set with setModificationTime(), owner and
 * group 0 with empty names, and the mode 0644 or 0755 for files (0755 where
 * executable), 0755 for directories and 0777 for symbolic links (whose mode
 * means nothing); no extended attributes, ACLs or file flags are stored. The
 * gzip header holds neither a time nor a file name.
 *
 * Zip archives store times as local times of the machine that wrote them
 * ("DOS time"), so a time there would differ from one time zone to the next:
 * zip entries always hold the earliest DOS time, 1980-01-01 00:00, and their
 * extended timestamp fields hold no time.
 *
 * The archive is written to a new unnamed file (O_TMPFILE) in the directory
 * of fileName and given its name by commit(), once it is on disk; until then
 * nothing of it is in the directory, so that neither a failure, nor a writer
 * destroyed first, nor a process killed at any moment leaves a partial file.
 * On a file system without unnamed files it is a hidden file beside
 * fileName, which the next writer of the same archive removes should this
 * one be killed. An existing fileName is replaced (in one rename) only when
 * setReplaceExisting() is on; it is never replaced otherwise, even when the
 * file appears while the archive is written. To replace it, commit() names
 * the finished archive beside it, hidden, and renames that over it: a
 * process killed between the two leaves the old archive and that hidden
 * whole one, which the next writer of the same archive removes.
 */
class VARCHIVE_EXPORT VArchiveWriter
{
public:
    /** The kinds of archive the writer makes. */
    enum class Format {
        /** A zip archive. */
        Zip,
        /** A tar archive (ustar headers, pax records where those cannot hold an entry), compressed with gzip. */
        TarGzip,
        /** A tar archive as for TarGzip, compressed with xz. */
        TarXz,
    };

    /**
     * The format that the name of an archive file asks for: ".zip",
     * ".tar.gz" or ".tar.xz" (in any letter case); none for any other name.
     */
    static std::optional<Format> formatForFileName(const QString &fileName);

    /** A writer of the archive fileName in format; nothing is written before open(). */
    VArchiveWriter(const QString &fileName, Format format);
    /** Discards an archive that was opened and not committed: nothing of it stays. */
    ~VArchiveWriter();

    /** The time of every entry, in seconds since the epoch; by default 315532800 (1980-01-01 00:00 UTC). */
    void setModificationTime(qint64 secondsSinceEpoch);
    /** Lets commit() replace an existing fileName (replace true); off by default. */
    void setReplaceExisting(bool replace);

    /**
     * Creates the temporary file and starts the archive. False, with
     * errorString(), when the writer is open already, fileName is a directory,
     * or exists and may not be replaced, or cannot be written.
     */
    bool open();

    /**
     * Stores a directory entry. Paths of every entry are relative,
     * '/'-separated, without a trailing '/'; false for any other.
     */
    bool addDirectory(const QString &path);
    /**
     * Stores the content of the regular file sourceFile (never a link's
     * target) as the file path, executable or not. The file must not change
     * while it is read: one that grows or shrinks meanwhile fails the call.
     */
    bool addFile(const QString &path, const QString &sourceFile, bool executable);
    /** Stores a symbolic link path whose target is target, which may not be empty. */
    bool addSymLink(const QString &path, const QString &target);

    /**
     * Ends the archive, writes it to disk and renames it into place. False,
     * with errorString(), when any of that fails; nothing is left then.
     */
    bool commit();

    /** The archive file, as given to the constructor. */
    QString fileName() const;
    /** Why the last call failed. */
    QString errorString() const;

private:
    Q_DISABLE_COPY(VArchiveWriter)
    const std::unique_ptr<VArchiveWriterPrivate> d;
};

#pragma once

#include <varchive/varchive_export.h>
#include <varchive/vfiledigest.h>

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

class VArchiveDirectory;
class VArchivePrivate;
struct VArchiveHeader;

/**
 * A read-only archive, read with libarchive. Use VZip or VTar.
 *
 * open(QIODevice::ReadOnly) checks that the file can be read as an archive of
 * its kind (it reads the first entry's header) and returns false for missing,
 * unreadable, empty or damaged files. directory() gives the root of the tree of
 * entries. The tree is recorded while the archive is extracted
 * (directory()->copyTo()), so an install needs one decompression pass; asking
 * for entries() before any extraction reads the headers once. A reader that
 * needs only a few entries of a large archive (its metadata, say) uses scan(),
 * which stops where it is told to.
 *
 * Extraction streams entry by entry into the target: memory does not grow
 * with the size of the archive, only with the number of entries.
 *
 * Names are read as UTF-8 whatever the process locale: in the C locale of
 * services and containers libarchive would otherwise drop every name it
 * cannot convert to ASCII. Each name is extracted with exactly the bytes the
 * archive holds, in whatever Unicode normalization form (libarchive itself
 * turns the names of pax records and of zips flagged as UTF-8 into form C):
 * two names that differ only in their normalization are two entries.
 *
 * What extraction refuses, failing the whole extraction (copyTo() returns false
 * and errorString() names the entry and the reason). Every one of these could
 * make an archive write outside the target directory, leave files that are
 * not plain data, or (the over-long names) nest directories thousands deep:
 *   - names with a ".." element, absolute names, names that are not valid
 *     UTF-8, names or link targets that hold a NUL byte, and names of PATH_MAX
 *     bytes or more;
 *   - symbolic links whose target is absolute or leads outside the target,
 *     also when it gets there through other links of the archive, and hard
 *     links to anything but an earlier file of the extracted directory
 *     (unless setOutsideLinkPolicy() says to leave such links out); link
 *     targets of PATH_MAX bytes or more; an archive whose links take more
 *     than some millions of steps to check (links through links with long
 *     targets: no real package comes near) is refused rather than checked
 *     for hours;
 *   - device nodes, FIFOs and sockets (unless setSpecialFilePolicy() says to
 *     leave them out);
 *   - encrypted entries, and zip entries compressed with a method that is
 *     not supported (Deflate64, say);
 *   - a zip entry that its local header names otherwise than the central
 *     directory does (zip tools would take one name or the other), and zip
 *     entries that share their data;
 *   - two entries with the same path;
 *   - any entry that would be written through a symbolic link or below a file,
 *     also through a link that is left out;
 *   - file data that fails the archive's own checks: a zip CRC, a truncated
 *     stream, the CRC-32 and length of every gzip member (which libarchive
 *     does not check, so they are checked here), the checks of bzip2 and xz
 *     (to the end of the compressed stream). The lzma format (".tar.lzma")
 *     has no check: its damage goes unseen;
 *   - more file data than setMaximumExtractedSize() allows, or more disk
 *     space than setAvailableSpace() allows.
 * Only regular files, directories and symbolic links are created, and hard
 * links between files of the extraction; nothing that exists in the target
 * is overwritten. Sparse files are written with their holes. Modes are set
 * plainly (and then reduced by the umask): 0644 for files (0755 where the
 * archive marks the file executable) and 0755 for directories; set-uid and
 * set-gid bits, owners, ACLs, extended attributes, file flags and times are
 * never restored. Only the zip and tar readers and the gzip, bzip2, xz and
 * lzma filters are enabled, and never an external decompression program.
 *
 * An archive refused once stays refused: later extractions fail at once with
 * the same errorString(). Reaching a bound is no refusal: a later extraction
 * with a larger bound may succeed.
 */
class VARCHIVE_EXPORT VArchive
{
public:
    /**
     * Progress while extracting: bytes of the archive file consumed so far,
     * and the size of the archive file.
     */
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;
    /** Asked between the entries of a pass and between the blocks of their data; true stops it. */
    using InterruptionCheck = std::function<bool()>;

    /** The kind of the last failure, beside its errorString(). */
    enum class Error {
        NoError,
        /** The file cannot be read, is damaged, or holds an entry that is refused. */
        ReadError,
        /** An entry cannot be written into the target. */
        WriteError,
        /** The extraction would write more than setMaximumExtractedSize(). */
        SizeLimitError,
        /**
         * The extraction would take more than setAvailableSpace(), or the
         * file system of the target is full.
         */
        NoSpaceError,
        /** The interruption check stopped the pass. */
        Interrupted,
    };

    /**
     * What extraction does with a symbolic link that leads out of the
     * directory it copies (absolute targets included), and with a hard link
     * to anything but an earlier file of that directory.
     */
    enum class OutsideLinkPolicy {
        /** The whole extraction fails. */
        RefuseArchive,
        /** The link is not written and is named in leftOutEntries(). */
        LeaveOut,
    };

    /** What extraction does with a FIFO, device node or socket. */
    enum class SpecialFilePolicy {
        /** The whole extraction fails. */
        RefuseArchive,
        /** The entry is not written and is named in leftOutEntries(). */
        LeaveOut,
    };

    /** An entry that an extraction did not write, and why. */
    struct LeftOutEntry
    {
        /** Why the entry was left out. */
        enum class Reason {
            /** A symbolic link that leads out of the extracted directory. */
            LinkLeadsOutside,
            /** A hard link whose target is outside the extracted directory. */
            HardLinkLeadsOutside,
            /** A hard link whose target is no earlier file of the archive. */
            HardLinkToNothing,
            /** A FIFO, device node or socket. */
            SpecialFile,
        };
        /** The path in the archive. */
        QString path;
        /** Why it was left out. */
        Reason reason = Reason::LinkLeadsOutside;
    };

    /**
     * A hard link that an extraction wrote: path is a second name of the
     * file at target (both paths in the archive).
     */
    struct HardLink
    {
        /** The link's path in the archive. */
        QString path;
        /** The path in the archive of the file it names. */
        QString target;
    };

    class StreamEntry;
    /** Called by scan() for each entry; returns false to stop the scan. */
    using Visitor = std::function<bool(const StreamEntry &entry)>;

    virtual ~VArchive();

    /**
     * Opens the archive for reading: checks that the file can be read as an
     * archive of its kind (it reads the first entry's header). False, with
     * errorString(), for a missing, unreadable, empty or damaged file, and
     * for any mode but QIODevice::ReadOnly.
     */
    bool open(QIODevice::OpenMode mode);
    /** Closes the archive; its tree of entries goes with it. */
    void close();
    /** Whether open() succeeded and close() has not been called since. */
    bool isOpen() const;

    /** The archive file, as given to the constructor. */
    QString fileName() const;
    /** Why the last open(), extraction or scan failed. */
    QString errorString() const;
    /** The kind of the last failure; Error::NoError when there was none. */
    Error error() const;

    /** The root of the archive's tree; null unless the archive is open. */
    const VArchiveDirectory *directory() const;

    /** Calls handler while an extraction runs, on the thread that extracts. */
    void setProgressHandler(const ProgressHandler &handler);
    /**
     * Lets a caller stop a long extraction or scan from another thread (a
     * cancelled job): the pass fails with Error::Interrupted at its next
     * entry or block, and what was written stays for the caller to remove.
     */
    void setInterruptionCheck(const InterruptionCheck &check);
    /**
     * Bytes of file data written by the last extraction, as counted while
     * writing (never the sizes that the archive claims); the holes of sparse
     * files count with their size.
     */
    qint64 bytesWritten() const;

    /**
     * The most bytes of file data one extraction may write, holes of sparse
     * files included; negative (the default) for no bound. Each file counts
     * with the size its header gives before it is written, and as written.
     */
    void setMaximumExtractedSize(qint64 bytes);
    /** The bound of setMaximumExtractedSize(); negative for none. */
    qint64 maximumExtractedSize() const;

    /**
     * The most disk space one extraction may take (the free space of the
     * target's file system, say); negative (the default) for no bound. Each
     * entry counts before it is written, with the blocks of the target's file
     * system that its data, its name and (a directory, a long link target)
     * the entry itself take.
     */
    void setAvailableSpace(qint64 bytes);
    /** The bound of setAvailableSpace(); negative for none. */
    qint64 availableSpace() const;

    /** What extraction does with a link that leads outside; OutsideLinkPolicy::RefuseArchive by default. */
    void setOutsideLinkPolicy(OutsideLinkPolicy policy);
    /** The policy of setOutsideLinkPolicy(). */
    OutsideLinkPolicy outsideLinkPolicy() const;
    /**
     * The most threads that write an extraction's files (and, for a zip,
     * read and inflate its entries); 1 does it all on the calling thread. By
     * default (0) as many as the machine has cores, up to eight. The result
     * is the same, byte for byte, whatever the number.
     */
    void setThreadCount(int threads);
    /** The bound of setThreadCount(); 0 for as many as the machine has cores. */
    int threadCount() const;

    /** What extraction does with a FIFO, device node or socket; SpecialFilePolicy::RefuseArchive by default. */
    void setSpecialFilePolicy(SpecialFilePolicy policy);
    /** The policy of setSpecialFilePolicy(). */
    SpecialFilePolicy specialFilePolicy() const;
    /**
     * The entries that the last extraction left out, in archive order (the
     * symbolic links last).
     */
    QVector<LeftOutEntry> leftOutEntries() const;
    /** The hard links that the last extraction wrote, in archive order. */
    QVector<HardLink> hardLinks() const;

    /**
     * Whether extractions take the SHA-256 of every file they write, on the
     * thread that writes it, as its data is written (fileDigests()); false
     * by default.
     */
    void setTakesDigests(bool take);
    /** The setting of setTakesDigests(). */
    bool takesDigests() const;
    /**
     * The digests of the files that the last extraction wrote, with
     * setTakesDigests(true); empty when it failed. A hard link is its file's
     * second name and has no digest of its own.
     */
    VFileDigests fileDigests() const;

    /**
     * Reads the archive once, entry after entry in archive order, and calls
     * visit for each until it returns false; only what visit reads is
     * decompressed beyond the headers up to there. Entries are checked as
     * extraction checks them: false (with errorString()) when the archive is
     * refused or damaged before visit stopped the scan, true otherwise. A scan
     * that stops early checks nothing after that point.
     */
    bool scan(const Visitor &visit);

protected:
    /** The kinds of archive that derived classes read. */
    enum class Format {
        /** A zip archive (VZip). */
        Zip,
        /** A tar archive, plain or compressed (VTar). */
        Tar,
    };
    /** An archive of format in fileName; mimeType, when known, names a tar archive's compression. */
    VArchive(const QString &fileName, Format format, const QString &mimeType = QString());

private:
    Q_DISABLE_COPY(VArchive)
    friend class VArchiveDirectory;
    friend class VArchivePrivate;
    const std::unique_ptr<VArchivePrivate> d;
};

/**
 * An entry as scan() meets it; valid only during the call of the visitor.
 */
class VARCHIVE_EXPORT VArchive::StreamEntry
{
public:
    /** The path of the entry inside the archive, without a leading or trailing '/'. */
    QString path() const;
    /** A directory. */
    bool isDirectory() const;
    /** A symbolic link. */
    bool isSymLink() const;
    /** A second name of an earlier file of the archive, which holds its data. */
    bool isHardLink() const;
    /** A regular file. */
    bool isFile() const;
    /**
     * The size of a file's data as its header gives it (a sparse file's with
     * its holes); 0 for an entry that is no file. What a scan that skips the
     * entry decompresses to pass it.
     */
    qint64 size() const;

    /**
     * Reads the data of a file into data, its first maxSize bytes when it is
     * larger (holes of a sparse file read as zeros); nothing for an entry that
     * is no file. False when the data read fails the archive's checks, which
     * also fails the scan.
     */
    bool readData(QByteArray *data, qint64 maxSize) const;

private:
    friend class VArchivePrivate;
    StreamEntry(VArchivePrivate *archive, const VArchiveHeader *header);
    Q_DISABLE_COPY(StreamEntry)

    VArchivePrivate *const m_archive;
    const VArchiveHeader *const m_header;
};

/** A zip archive. */
class VARCHIVE_EXPORT VZip : public VArchive
{
public:
    /** A reader of the zip archive fileName; nothing is read before open(). */
    explicit VZip(const QString &fileName);
};

/**
 * A tar archive, plain or compressed with gzip, bzip2, xz or lzma. With an
 * empty or unknown mimeType the compression is detected from the data.
 */
class VARCHIVE_EXPORT VTar : public VArchive
{
public:
    /** A reader of the tar archive fileName; nothing is read before open(). */
    explicit VTar(const QString &fileName, const QString &mimeType = QString());
};

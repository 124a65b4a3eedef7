#pragma once

#include <varchive/varchive_export.h>

#include <QIODevice>
#include <QString>

#include <functional>
#include <memory>

class VArchiveDirectory;
class VArchivePrivate;

/**
 * A read-only archive, read with libarchive. Use VZip or VTar.
 *
 * open(QIODevice::ReadOnly) checks that the file can be read as an archive of
 * its kind (it reads the first entry's header) and returns false for missing,
 * unreadable, empty or damaged files. directory() gives the root of the tree of
 * entries. The tree is recorded while the archive is extracted
 * (directory()->copyTo()), so an install needs one decompression pass; asking
 * for entries() before any extraction reads the headers once.
 *
 * Extraction streams entry by entry into the target: memory does not grow
 * with the size of the archive, only with the number of entries.
 *
 * What extraction refuses, failing the whole extraction (copyTo() returns false
 * and errorString() names the entry and the reason). Every one of these could
 * make an archive write outside the target directory, leave files that are
 * not plain data, or (the over-long names) nest directories thousands deep:
 *   - names with a ".." element, absolute names, names that are not valid
 *     UTF-8, and names of PATH_MAX bytes or more;
 *   - symbolic links whose target is absolute or leads outside the target,
 *     also when it gets there through other links of the archive, and link
 *     targets of PATH_MAX bytes or more; an archive whose links take more
 *     than some millions of steps to check (links through links with long
 *     targets: no real package comes near) is refused rather than checked
 *     for hours;
 *   - hard links, device nodes, FIFOs and sockets;
 *   - sparse and encrypted entries;
 *   - two entries with the same path;
 *   - any entry that would be written through a symbolic link or below a file;
 *   - file data that fails the archive's own checks (a zip CRC, a truncated stream).
 * Only regular files, directories and symbolic links are created, and nothing
 * that exists in the target is overwritten. Modes are set plainly (and then
 * reduced by the umask): 0644 for files (0755 where the archive marks the file
 * executable) and 0755 for directories; set-uid and set-gid bits, owners,
 * ACLs, extended attributes, file flags and times are never restored. Only
 * the zip and tar readers and the gzip, bzip2, xz and lzma filters are
 * enabled, and never an external decompression program.
 *
 * An archive refused once stays refused: later extractions fail at once with
 * the same errorString().
 */
class VARCHIVE_EXPORT VArchive
{
public:
    //! Progress while extracting: bytes of the archive file consumed so far,
    //! and the size of the archive file.
    using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

    virtual ~VArchive();

    //! Only QIODevice::ReadOnly is supported.
    bool open(QIODevice::OpenMode mode);
    void close();
    bool isOpen() const;

    QString fileName() const;
    //! Why the last open() or extraction failed.
    QString errorString() const;

    //! The root of the archive's tree; null unless the archive is open.
    const VArchiveDirectory *directory() const;

    void setProgressHandler(const ProgressHandler &handler);
    //! Bytes of file data written by the last extraction, as counted while
    //! writing (never the sizes that the archive claims).
    qint64 bytesWritten() const;

protected:
    enum class Format { Zip, Tar };
    VArchive(const QString &fileName, Format format, const QString &mimeType = QString());

private:
    Q_DISABLE_COPY(VArchive)
    friend class VArchiveDirectory;
    friend class VArchivePrivate;
    const std::unique_ptr<VArchivePrivate> d;
};

//! A zip archive.
class VARCHIVE_EXPORT VZip : public VArchive
{
public:
    explicit VZip(const QString &fileName);
};

//! A tar archive, plain or compressed with gzip, bzip2, xz or lzma. With an
//! empty or unknown mimeType the compression is detected from the data.
class VARCHIVE_EXPORT VTar : public VArchive
{
public:
    explicit VTar(const QString &fileName, const QString &mimeType = QString());
};

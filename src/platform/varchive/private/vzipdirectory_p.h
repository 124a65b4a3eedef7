#pragma once

// Internal to VArchive: not API, never installed.

#include "vstorednames_p.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <functional>
#include <vector>

struct VRawHeader;

/**
 * A zip's central directory, read by us beside libarchive's reader.
 *
 * libarchive's seekable zip reader follows the central directory, but names
 * each entry after its local header, turns names flagged as UTF-8 into
 * normalization form C and ends a link target at a NUL byte. Where the two
 * headers of an entry name it differently, two zip tools would install two
 * different packages from one file; an archive cut short in a link target
 * would be installed as another link. The directory gives take(), for each
 * entry libarchive reads (libarchive reads them in the order of their local
 * headers, and so does take()), the names as stored and the refusals that
 * these call for.
 */
class VZipDirectory
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    //! The zip file open at fd, fileSize bytes long.
    VZipDirectory(int fd, qint64 fileSize);

    //! Reads the central directory; false, with errorString(), when it cannot
    //! be read or two of its entries share one local header.
    bool read();
    QString errorString() const { return m_errorString; }

    //! Starts the entries over, for another pass over the archive.
    void rewind();
    //! The names of the entry libarchive read next, given libarchive's path
    //! of it and, for a symbolic link, its target.
    VStoredNames take(const char *path, const char *symLinkTarget);

    /*
     * Reading the entries ourselves, without libarchive: where every entry is
     * stored or deflated (nearly every zip), the entries are read here, their
     * data on several threads at once.
     */

    //! Every entry is stored or deflated (or encrypted, which is refused).
    bool readsEveryEntry() const;
    int count() const { return int(m_entries.size()); }
    //! The header of the entry at index, in the order of the local headers,
    //! read from both headers: what libarchive would give of it, and the
    //! refusals of an entry whose two headers disagree.
    VRawHeader header(int index);
    //! Where the entry's data ends in the file, for progress.
    qint64 dataEnd(int index) const;

    //! Takes a block of an entry's data at its offset; false stops the read.
    using DataSink = std::function<bool(qint64 offset, const char *data, size_t size)>;
    /**
     * Reads the data of the entry at index, once header() has read its local
     * header, into sink, checking its size and CRC-32; false with why in
     * damage (the archive is damaged) or without (sink stopped). Safe to call
     * from several threads at once, each with its own buffers.
     */
    bool readData(int index, const DataSink &sink, QString *damage) const;

private:
    struct Entry
    {
        qint64 localHeaderOffset = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        //! Where the data begins, once header() has read the local header.
        qint64 dataOffset = -1;
        quint32 nameOffset = 0;
        quint32 crc = 0;
        quint32 externalAttributes = 0;
        quint16 nameSize = 0;
        quint16 method = 0;
        quint16 flags = 0;
        //! The system that made the entry, which says how to read its attributes.
        quint8 madeBy = 0;
    };

    bool findEnd(qint64 *directoryOffset, qint64 *directorySize, quint64 *entryCount);
    QByteArray readAt(qint64 offset, qint64 size) const;
    QByteArray nameOf(const Entry &entry) const;
    //! The data of a small stored or deflated entry, at most maxSize bytes;
    //! false for another method, or data that cannot be read.
    bool readSmallData(const Entry &entry, qint64 dataOffset, int maxSize, QByteArray *data) const;
    bool fail(const QString &message);

    const int m_fd;
    const qint64 m_fileSize;
    std::vector<Entry> m_entries;
    //! The names of all entries, one after the other.
    QByteArray m_names;
    //! Where the zip begins in the file: the size of a stub in front of it.
    qint64 m_base = 0;
    size_t m_next = 0;
    QString m_errorString;
};

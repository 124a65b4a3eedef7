#pragma once

// Internal to VArchive: not API, never installed.

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include "vwritepool_p.h"

#include <QCoreApplication>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <vector>

struct archive;
struct archive_entry;
class VDiskWriter;
class VTarHeaderTap;
class VWritePool;
class VTarInput;
class VZipDirectory;
struct VStoredNames;

struct VArchiveDirectoryPrivate
{
    std::map<QString, std::unique_ptr<VArchiveEntry>> entries;
    //! The archive has an entry for this directory itself, not only for
    //! entries below it; a second one is a duplicate.
    bool listed = false;
};

struct VArchiveDeleter
{
    void operator()(archive *reader) const;
};

//! A libarchive reader of the archive file, and what it reads through.
struct VArchiveReader
{
    VArchiveReader();
    VArchiveReader(VArchiveReader &&other) noexcept;
    ~VArchiveReader();

    //! The uncompressed data of a tar file (declared first: freed after handle).
    std::unique_ptr<VTarInput> input;
    //! The names of the tar's entries as stored, read from input.
    std::unique_ptr<VTarHeaderTap> tap;
    std::unique_ptr<archive, VArchiveDeleter> handle;

    archive *get() const { return handle.get(); }
    explicit operator bool() const { return handle != nullptr; }
    //! Bytes of the archive file consumed so far.
    qint64 fileBytesRead() const;
};

//! One entry's header as the archive stores it, before any check: read by
//! libarchive (with the names as stored, where its own differ) or from a
//! zip's central directory.
struct VRawHeader
{
    enum class Type { Directory, File, SymLink, HardLink, Device, Fifo, Socket, Unsupported };

    //! Empty with nameUnreadable when the reader gave no name at all.
    QByteArray path;
    bool nameUnreadable = false;
    bool pathHasNul = false;
    Type type = Type::File;
    //! The target of a symbolic link, or the entry a hard link names.
    QByteArray linkTarget;
    bool linkTargetHasNul = false;
    bool executable = false;
    qint64 size = 0;
    bool sparse = false;
    //! The bytes of a sparse file that are data, not holes.
    qint64 dataSize = 0;
    bool encrypted = false;
    //! Why the entry is refused whatever else it holds, or an empty string.
    QString refusal;
};

//! One entry's header, checked and normalised.
struct VArchiveHeader
{
    enum class Kind {
        Directory,
        File,
        SymLink,
        //! A second name of an earlier file.
        HardLink,
        //! A FIFO, device node or socket, which is never written.
        Special,
    };

    QStringList path;
    Kind kind = Kind::File;
    //! The target of a symbolic link, as stored.
    QString linkTarget;
    //! The path of the entry that a hard link names, in elements.
    QStringList hardLinkTarget;
    //! A hard link whose target is absolute or has a ".." element.
    bool hardLinkLeadsOutside = false;
    //! Why a special entry is refused when the archive refuses them.
    QString specialReason;
    bool executable = false;
    //! The size the archive gives, which for a sparse file includes its holes.
    qint64 size = 0;
    bool sparse = false;
    //! The bytes of a sparse file that are data, not holes.
    qint64 dataSize = 0;
};

//! Whether a symbolic link stays inside a directory.
struct VLinkCheck
{
    enum Verdict { Inside, Outside, TooCostly };
    Verdict verdict = Inside;
    QString reason;
};

//! Where an extraction writes and which entries it takes.
struct VArchiveExtraction
{
    VDiskWriter *writer = nullptr;
    QStringList root;
    bool recursive = true;
    //! The threads that write its files, if any.
    VWritePool *pool = nullptr;
    //! The index of the entry at hand, in archive order.
    int index = 0;
    //! Hard links, written once their files are in place.
    std::vector<std::pair<VArchiveHeader, QStringList>> deferredHardLinks;
    //! The disk space counted so far, and the bytes of directory entries.
    qint64 spaceUsed = 0;
    qint64 directoryEntryBytes = 0;
};

class VArchivePrivate
{
    Q_DECLARE_TR_FUNCTIONS(VArchive)

public:
    VArchivePrivate(VArchive *archive, const QString &file, VArchive::Format kind, const QString &mimeTypeHint);
    ~VArchivePrivate();

    bool open();
    void close();

    //! Records the tree unless it is complete; false when the archive is refused.
    bool ensureTree();
    bool extract(const VArchiveDirectory *directory, const QString &dest, bool recursive);
    bool scan(const VArchive::Visitor &visit);
    //! The data of the entry the visitor of a scan is called with.
    bool readStreamData(const VArchiveHeader &header, QByteArray *data, qint64 maxSize);

    VArchive *const q;
    const QString fileName;
    const VArchive::Format format;
    const QString mimeType;

    int fd = -1;
    qint64 fileSize = 0;
    std::unique_ptr<VArchiveDirectory> root;
    QString errorString;
    VArchive::Error error = VArchive::Error::NoError;
    VArchive::ProgressHandler progressHandler;
    VArchive::InterruptionCheck interruptionCheck;
    qint64 bytesWritten = 0;
    qint64 maximumExtractedSize = -1;
    qint64 availableSpace = -1;
    VArchive::OutsideLinkPolicy outsideLinkPolicy = VArchive::OutsideLinkPolicy::RefuseArchive;
    VArchive::SpecialFilePolicy specialFilePolicy = VArchive::SpecialFilePolicy::RefuseArchive;
    //! 0: as many as VWritePool::threadsFor() finds.
    int threadCount = 0;
    QVector<VArchive::LeftOutEntry> leftOutEntries;
    QVector<VArchive::HardLink> hardLinks;
    bool takesDigests = false;
    VFileDigests fileDigests;

private:
    //! A reader from the file's start; threads for the decoding of xz.
    VArchiveReader openReader(int threads);
    /**
     * Reads the headers, recording those not yet in the tree. With an
     * extraction, writes the entries it selects (the links last, once the
     * whole tree is known); with a visitor, shows it each entry until it
     * returns false.
     */
    bool walk(VArchiveExtraction *extraction, const VArchive::Visitor *visitor = nullptr);
    //! The names libarchive read of entry, as the archive stores them.
    VStoredNames storedNames(archive_entry *entry) const;
    bool record(const VArchiveHeader &header);
    //! The entry of the tree at path, or null.
    const VArchiveEntry *find(const QStringList &path) const;
    //! Reads the headers in archive order, with their checks, recording them
    //! and handing them to the visitor or writing them; stopped tells that the
    //! visitor ended the walk.
    bool readEntries(
        const VArchiveReader &reader, VArchiveExtraction *extraction, const VArchive::Visitor *visitor, bool *stopped);
    //! What takeEntry() tells the walk.
    enum class Step { Next, Stop, Fail };
    //! One header of the walk: checked, recorded, and shown to the visitor
    //! or written by writeEntry.
    Step takeEntry(const VRawHeader &raw, int index, VArchiveHeader &header, VArchiveExtraction *extraction,
        const VArchive::Visitor *visitor, const std::function<bool(const QStringList &path)> &writeEntry);
    //! As readEntries(), for a zip that our reader reads.
    bool readZipEntries(VArchiveExtraction *extraction, const VArchive::Visitor *visitor, bool *stopped);
    bool writeZipEntry(
        int index, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction);
    //! Writes a zip entry's file with writer; safe on any thread.
    bool writeZipFile(VDiskWriter &writer, int index, const QStringList &path, const QString &name, bool executable,
        VWritePool::Failure *failure) const;
    //! Opens a zip with our reader; false when it cannot (with errorString()
    //! when the file holds no entries at all).
    bool openOwnZip();
    //! What comes once every header is read: the check of the whole tree's
    //! links, and with an extraction its hard and symbolic links.
    bool finishWalk(VArchiveExtraction *extraction);
    //! Waits for the extraction's threads; their first failure wins over the
    //! walk's when its entry came first.
    bool finishPool(VArchiveExtraction &extraction, bool walked);
    bool write(archive *reader, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction);
    bool writeFileInPool(
        archive *reader, const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction);
    bool writeHardLink(const VArchiveHeader &header, const QStringList &path, VArchiveExtraction &extraction);
    //! Takes a block of a file's data at its offset; false stops the copy.
    using DataSink = std::function<bool(qint64 offset, const char *data, size_t size)>;
    //! Reads a file's data from reader into write, and extends a sparse file
    //! that ends in a hole.
    bool copyData(archive *reader, const VArchiveHeader &header, const DataSink &write,
        const std::function<bool(qint64 size)> &extend);
    //! Fails when size more bytes of file data would pass the bound.
    bool checkFileData(qint64 size);
    //! Counts a file growing from its size from to to against the bound.
    bool countFileData(qint64 from, qint64 to);
    //! Counts the disk space that an entry will take against availableSpace,
    //! before it is written.
    bool countSpace(const VArchiveHeader &header, VArchiveExtraction &extraction);
    //! Fails with the writer's error; a full disk is a failure of the space bound.
    bool failWriting(const VDiskWriter &writer);
    static VArchive::Error writeErrorKind(const VDiskWriter &writer);
    //! Writes the links that the extraction selects, or leaves them out.
    bool writeLinks(VArchiveExtraction &extraction);
    //! consumed: the bytes of the file read so far, where no libarchive
    //! reader counts them.
    void reportProgress(bool finished, qint64 consumed = -1);

    //! The direct entry name of the directory parent, or null.
    static const VArchiveEntry *child(const VArchiveEntry *parent, const QString &name);
    //! Whether a link in the directory dir with that target stays inside the
    //! directory given by the first floor elements of dir, also through links
    //! of the tree, or the pass has used up its steps.
    VLinkCheck checkLink(const QStringList &dir, const QString &target, int floor);
    //! The first link of the whole tree that leads outside it, with the reason.
    const VArchiveEntry *escapingLink(VLinkCheck *check);

    static QString refusal(const QString &entryName, const QString &reason);
    static QString leadsOutside();
    QString readError(archive *reader) const;
    //! The reason of the reader's last failure.
    QString libraryError(archive *reader) const;
    //! Fails this and every later extraction with message.
    bool refuse(const QString &message);
    bool fail(const QString &message, VArchive::Error kind = VArchive::Error::ReadError);
    //! True, after failing with Error::Interrupted, when the interruption
    //! check asks to stop.
    bool interrupted();

    //! Headers read so far into the tree, counted in archive order: a later
    //! pass meets the same headers and records only those after them.
    int m_recordedHeaders = 0;
    //! The central directory of a zip, beside libarchive's reading of it.
    std::unique_ptr<VZipDirectory> m_zipDirectory;
    //! The zip is read by our reader, without libarchive.
    bool m_ownZip = false;
    //! The zip entry the walk is at, for a visitor's reading of its data.
    int m_zipIndex = 0;
    bool m_treeComplete = false;
    std::vector<const VArchiveEntry *> m_links;
    //! Set once the archive is found hostile or damaged: it stays refused.
    QString m_refusal;
    int m_lastPercent = -1;
    //! Steps taken by the link checks of the current pass over the archive.
    qint64 m_linkSteps = 0;
    //! The reader of the pass under way, if any.
    const VArchiveReader *m_reader = nullptr;
};

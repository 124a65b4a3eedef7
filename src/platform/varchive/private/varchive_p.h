#pragma once

// Internal to VArchive: not API, never installed.

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QCoreApplication>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

struct archive;
struct archive_entry;
class VDiskWriter;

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
using VArchiveReader = std::unique_ptr<archive, VArchiveDeleter>;

//! One entry's header, checked and normalised.
struct VArchiveHeader
{
    enum class Kind { Directory, File, SymLink };

    QStringList path;
    Kind kind = Kind::File;
    QString linkTarget;
    bool executable = false;
};

//! Where an extraction writes and which entries it takes.
struct VArchiveExtraction
{
    VDiskWriter *writer;
    QStringList root;
    bool recursive;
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

    VArchive *const q;
    const QString fileName;
    const VArchive::Format format;
    const QString mimeType;

    int fd = -1;
    qint64 fileSize = 0;
    std::unique_ptr<VArchiveDirectory> root;
    QString errorString;
    VArchive::ProgressHandler progressHandler;
    qint64 bytesWritten = 0;

private:
    VArchiveReader openReader();
    //! Reads every header, recording those not yet in the tree, and writes
    //! the entries that extraction selects when it is non-null.
    bool walk(VArchiveExtraction *extraction);
    bool record(const VArchiveHeader &header);
    bool write(archive *reader, const VArchiveHeader &header, const QStringList &path, VDiskWriter *writer);
    bool copyData(archive *reader, const VArchiveHeader &header, VDiskWriter *writer);
    void reportProgress(archive *reader, bool finished);

    //! The direct entry name of the directory parent, or null.
    static const VArchiveEntry *child(const VArchiveEntry *parent, const QString &name);
    //! Why a link in the directory dir with that target is refused: it
    //! leaves the directory given by the first floor elements of dir, also
    //! through links of the tree, or the pass has used up its steps.
    //! Empty when it stays inside.
    QString linkRefusal(const QStringList &dir, const QString &target, int floor);
    //! The first link of the copied directory that is refused, with the reason.
    const VArchiveEntry *escapingLink(const QStringList &directory, bool recursive, QString *reason);

    static QString refusal(const QString &entryName, const QString &reason);
    static QString leadsOutside();
    QString readError(archive *reader) const;
    //! Fails this and every later extraction with message.
    bool refuse(const QString &message);
    bool fail(const QString &message);

    //! Headers read so far into the tree, counted in archive order: a later
    //! pass meets the same headers and records only those after them.
    int m_recordedHeaders = 0;
    bool m_treeComplete = false;
    std::vector<const VArchiveEntry *> m_links;
    //! Set once the archive is found hostile or damaged: it stays refused.
    QString m_refusal;
    int m_lastPercent = -1;
    //! Steps taken by the link checks of the current pass over the archive.
    qint64 m_linkSteps = 0;
};

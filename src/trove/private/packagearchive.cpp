#include "packagearchive_p.h"

#include "filepath_p.h"
#include "packagechecks_p.h"
#include "packagefilesystem_p.h"
#include "packagelinks_p.h"
#include "trove_debug_p.h"

#include <trove/package.h>
#include <trove/packagejob.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QLocale>
#include <QMap>
#include <QMimeDatabase>
#include <QSet>

#include <algorithm>

#include <cerrno>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Trove
{
namespace
{
std::unique_ptr<VArchive> readerForType(const QString &file, const QMimeType &mimeType)
{
    if (mimeType.inherits(QStringLiteral("application/zip")))
        return std::make_unique<VZip>(file);
    // Tried in this order; an empty hint lets the reader detect the compression.
    static const char *const tarTypes[] = { "application/x-compressed-tar", "application/x-tar",
        "application/x-bzip-compressed-tar", "application/x-xz", "application/x-lzma" };
    for (const char *type : tarTypes) {
        if (mimeType.inherits(QLatin1String(type)))
            return std::make_unique<VTar>(file, QString());
    }
    return nullptr;
}

// The readers know their formats by their content, and only those formats
// are tried; null when none opens the file.
std::unique_ptr<VArchive> readerForContent(const QString &file)
{
    std::unique_ptr<VArchive> readers[] = { std::make_unique<VZip>(file), std::make_unique<VTar>(file, QString()) };
    for (std::unique_ptr<VArchive> &reader : readers) {
        if (reader->open(QIODevice::ReadOnly))
            return std::move(reader);
    }
    return nullptr;
}

LeftOutEntry::Reason reasonFor(VArchive::LeftOutEntry::Reason reason)
{
    switch (reason) {
    case VArchive::LeftOutEntry::Reason::LinkLeadsOutside:
        return LeftOutEntry::Reason::LinkLeadsOutside;
    case VArchive::LeftOutEntry::Reason::HardLinkLeadsOutside:
        return LeftOutEntry::Reason::HardLinkLeadsOutside;
    case VArchive::LeftOutEntry::Reason::HardLinkToNothing:
        return LeftOutEntry::Reason::HardLinkLeadsToLeftOut;
    case VArchive::LeftOutEntry::Reason::SpecialFile:
        return LeftOutEntry::Reason::SpecialFile;
    }
    return LeftOutEntry::Reason::LinkLeadsOutside;
}

// The bytes that unprivileged writers may still use on path's file system, or
// -1 when it cannot be told.
qint64 freeSpace(const QString &path)
{
    struct statvfs status;
    if (::statvfs(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return qint64(status.f_bavail) * qint64(status.f_frsize);
}

// True for a path below the package's directory that an install may hold:
// none of its elements hidden, nor, in a flat archive, below a folder that
// the single-top-folder rule passes over.
bool isInstalledPath(const QString &path, bool atArchiveRoot)
{
    const QStringList elements = path.split(QLatin1Char('/'));
    if (atArchiveRoot && isLeftOutAtArchiveRoot(elements.constFirst()))
        return false;
    return std::none_of(elements.cbegin(), elements.cend(),
        [](const QString &element) { return element.startsWith(QLatin1Char('.')); });
}

// Where a tar's package keeps its metadata, judged while its entries stream
// by: the root, or the root's one folder as far as the root has been seen.
class MetadataFinder
{
public:
    //! True when entry has the name and place of a metadata file of the
    //! package as far as can be told (it may be a link or a special file).
    bool namesPackageMetadata(const VArchive::StreamEntry &entry)
    {
        const QStringList elements = entry.path().split(QLatin1Char('/'));
        const QString &top = elements.constFirst();
        if (isLeftOutAtArchiveRoot(top))
            return false;
        bool &isDirectory = m_root[top];
        isDirectory = isDirectory || elements.size() > 1 || entry.isDirectory();
        if (entry.isDirectory() || !isMetadataFileName(elements.constLast()))
            return false;
        if (elements.size() == 1)
            return true; // a file at the root: no single top folder
        return elements.size() == 2 && folder() == top + QLatin1Char('/');
    }

private:
    QString folder() const
    {
        return singleTopFolder(m_root.keys(), [this](const QString &name) { return m_root.value(name); });
    }

    QMap<QString, bool> m_root;
};

// The path of the file that the archive's entry path leads to, following
// the links of the archive as the kernel would once it is installed below
// folder (the package's directory in the archive, with its trailing '/'):
// path itself when it is a file, empty when it leads out of the package, to
// nothing, or to anything but a file.
QString linkedFile(const VArchiveDirectory *root, const QString &folder, const QString &path)
{
    // A bound on the links followed, as the kernel's own (40).
    constexpr int MaxLinks = 40;
    const int floor = folder.count(QLatin1Char('/'));
    QStringList current = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList pending = path.mid(folder.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int links = 0;
    while (!pending.isEmpty()) {
        const QString element = pending.takeFirst();
        if (element == QLatin1String("."))
            continue;
        if (element == QLatin1String("..")) {
            if (current.size() <= floor)
                return QString();
            current.removeLast();
            continue;
        }
        const VArchiveEntry *entry = root;
        for (const QString &step : qAsConst(current))
            entry = static_cast<const VArchiveDirectory *>(entry)->entry(step);
        entry = static_cast<const VArchiveDirectory *>(entry)->entry(element);
        if (!entry)
            return QString();
        const QString target = entry->symLinkTarget();
        if (!target.isEmpty()) {
            if (target.startsWith(QLatin1Char('/')) || ++links > MaxLinks)
                return QString();
            pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!entry->isDirectory() && !pending.isEmpty())
            return QString();
        current.append(element);
        // A second name of a file holds no data of its own: the file does.
        const QString origin = entry->hardLinkTarget();
        if (!entry->isDirectory())
            return origin.isEmpty() ? current.join(QLatin1Char('/')) : origin.startsWith(folder) ? origin : QString();
    }
    return QString();
}
// An archive's tree below the package's directory, as the link judge walks
// it: what the single-top-folder rule passes over at the root of a flat
// archive is not there, nor are the files in absent (paths in the archive).
class ArchiveLinkTree : public PackageLinkTree
{
public:
    ArchiveLinkTree(const VArchiveDirectory *packageRoot, bool flat, const QSet<QString> &absent)
        : m_root(packageRoot)
        , m_flat(flat)
        , m_absent(absent)
    {
    }

    Node root() const override { return m_root; }
    Node child(Node directory, const QString &name) const override
    {
        if (m_flat && directory == m_root && isLeftOutAtArchiveRoot(name))
            return nullptr;
        const VArchiveEntry *found = static_cast<const VArchiveDirectory *>(directory)->entry(name);
        if (found && !m_absent.isEmpty() && m_absent.contains(found->path()))
            return nullptr;
        return found;
    }
    Kind kind(Node node) const override
    {
        const auto *entry = static_cast<const VArchiveEntry *>(node);
        return entry->isDirectory() ? Kind::Directory : entry->symLinkTarget().isEmpty() ? Kind::File : Kind::Link;
    }
    QString linkText(Node node) const override { return static_cast<const VArchiveEntry *>(node)->symLinkTarget(); }

private:
    const VArchiveDirectory *const m_root;
    const bool m_flat;
    const QSet<QString> &m_absent;
};

// The hidden entries (not looked into) and the symbolic links below
// directory, paths relative to the package's directory.
void collectHiddenAndLinks(
    const VArchiveDirectory *directory, const QString &prefix, bool atFlatRoot, QStringList *hidden, QStringList *links)
{
    const QStringList names = directory->entries();
    for (const QString &name : names) {
        if (atFlatRoot && isLeftOutAtArchiveRoot(name) && !name.startsWith(QLatin1Char('.')))
            continue; // deleted with the folders the rule passes over
        const QString path = prefix + name;
        if (name.startsWith(QLatin1Char('.'))) {
            hidden->append(path);
            continue;
        }
        const VArchiveEntry *entry = directory->entry(name);
        if (entry->isDirectory())
            collectHiddenAndLinks(
                static_cast<const VArchiveDirectory *>(entry), path + QLatin1Char('/'), false, hidden, links);
        else if (!entry->symLinkTarget().isEmpty())
            links->append(path);
    }
}

// Deletes the file or the directory tree at path; one that is gone already
// counts as deleted.
FileSystemResult removeEntry(const QString &path)
{
    if (isRealDirectory(path))
        return removeFolder(path);
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return FileSystemResult::fromErrno();
    return FileSystemResult();
}

// Deletes from the extracted package at packagePath what an install leaves
// out of it, judged on the archive's tree as a walk of the directory would
// judge it (no file is looked at): hidden entries, and the links that lead
// out of the package or to nothing that is installed, each warned of.
// readerLeftOut holds what the reader never wrote or deleted already.
FileSystemResult pruneByTree(const VArchiveDirectory *root, const QString &folder, const QString &packagePath,
    const QVector<LeftOutEntry> &readerLeftOut)
{
    const auto *packageRoot
        = folder.isEmpty() ? root : static_cast<const VArchiveDirectory *>(root->entry(folder.left(folder.size() - 1)));
    QStringList hidden;
    QStringList links;
    collectHiddenAndLinks(packageRoot, QString(), folder.isEmpty(), &hidden, &links);
    QSet<QString> absent;
    QSet<QString> judged;
    for (const LeftOutEntry &entry : readerLeftOut) {
        judged.insert(entry.path);
        if (entry.reason == LeftOutEntry::Reason::HardLinkLeadsToLeftOut)
            absent.insert(folder + entry.path);
    }
    const ArchiveLinkTree tree(packageRoot, folder.isEmpty(), absent);
    PackageLinkJudge judge(&tree);
    // Settled before anything is deleted: a link to a hidden entry is left
    // out although, once that entry is gone, it would merely dangle.
    QVector<LeftOutEntry> leftOut;
    for (const QString &link : qAsConst(links)) {
        if (judged.contains(link))
            continue;
        switch (judge.fate(link)) {
        case LinkFate::Kept:
            break;
        case LinkFate::LeadsOutside:
            leftOut.append({ link, LeftOutEntry::Reason::LinkLeadsOutside });
            break;
        case LinkFate::LeadsToEntryLeftOut:
            leftOut.append({ link, LeftOutEntry::Reason::LinkLeadsToLeftOut });
            break;
        }
    }
    // As much as can be deleted is; the first failure is the one told.
    FileSystemResult first;
    const auto remove = [&first, &packagePath](const QString &path) {
        const FileSystemResult removed = removeEntry(joinPath({ packagePath, path }));
        if (first && !removed)
            first = removed;
    };
    for (const QString &path : qAsConst(hidden))
        remove(path);
    for (const LeftOutEntry &entry : qAsConst(leftOut)) {
        warnEntryLeftOut(folder + entry.path, entry.reason);
        remove(entry.path);
    }
    return first;
}
} // namespace

QStringList entriesLeftOutAtArchiveRoot()
{
    return { QStringLiteral("__MACOSX") };
}

bool isLeftOutAtArchiveRoot(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) || entriesLeftOutAtArchiveRoot().contains(name);
}

QString singleTopFolder(const QStringList &rootNames, const std::function<bool(const QString &)> &isDirectory)
{
    QString folder;
    for (const QString &name : rootNames) {
        if (isLeftOutAtArchiveRoot(name))
            continue;
        if (!folder.isEmpty() || !isDirectory(name))
            return QString();
        folder = name;
    }
    return withTrailingSlash(folder);
}

QString packageFolder(const VArchiveDirectory *root)
{
    return singleTopFolder(root->entries(), [root](const QString &name) { return root->entry(name)->isDirectory(); });
}

std::unique_ptr<VArchive> openPackageArchive(const QString &file, const QMimeType &mimeType)
{
    return openPackageArchive(file, mimeType, PackageJob::maximumExtractedSize());
}

std::unique_ptr<VArchive> openPackageArchive(
    const QString &file, const QMimeType &mimeType, qint64 maximumExtractedSize)
{
    std::unique_ptr<VArchive> archive = readerForType(file, mimeType);
    const bool unknownType = !mimeType.isValid() || mimeType.isDefault();
    if (!archive && !unknownType)
        return nullptr;
    // A name says what an archive should be, its content what it is: a tar.gz
    // named ".zip" is still a tar.gz. Without the MIME database (XDG_DATA_DIRS
    // without /usr/share, a minimal container) every archive is an unknown
    // file, known by its content only.
    if (!archive || !archive->open(QIODevice::ReadOnly)) {
        std::unique_ptr<VArchive> byContent = readerForContent(file);
        if (byContent || !archive)
            archive = std::move(byContent);
    }
    if (archive) {
        // A link out of the package, or a FIFO, is left out, as from a
        // directory; only the archive's own checks may refuse it whole.
        archive->setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
        archive->setSpecialFilePolicy(VArchive::SpecialFilePolicy::LeaveOut);
        archive->setMaximumExtractedSize(maximumExtractedSize);
    }
    return archive;
}

QVector<LeftOutEntry> entriesLeftOutByReader(const VArchive &archive, const QString &folder)
{
    QVector<LeftOutEntry> leftOut;
    // The path in the package of an entry that the package holds; what the
    // single-top-folder rule passes over goes with its folder anyway.
    const auto installedPath = [&folder](const QString &archivePath, QString *path) {
        if (!archivePath.startsWith(folder))
            return false;
        *path = archivePath.mid(folder.size());
        return isInstalledPath(*path, folder.isEmpty());
    };
    QString path;
    const QVector<VArchive::LeftOutEntry> notWritten = archive.leftOutEntries();
    for (const VArchive::LeftOutEntry &entry : notWritten) {
        if (installedPath(entry.path, &path))
            leftOut.append({ path, reasonFor(entry.reason) });
    }
    // A second name of a file that is not installed (a hidden one, say) is
    // left out as a link to it would be, although it holds the data itself.
    const QVector<VArchive::HardLink> hardLinks = archive.hardLinks();
    QString target;
    for (const VArchive::HardLink &link : hardLinks) {
        if (!installedPath(link.path, &path) || installedPath(link.target, &target))
            continue;
        leftOut.append({ path, LeftOutEntry::Reason::HardLinkLeadsToLeftOut });
    }
    return leftOut;
}

FileSystemResult removeHardLinksLeftOut(const QString &packagePath, const QVector<LeftOutEntry> &leftOut)
{
    FileSystemResult first;
    for (const LeftOutEntry &entry : leftOut) {
        if (entry.reason != LeftOutEntry::Reason::HardLinkLeadsToLeftOut)
            continue;
        const FileSystemResult removed = removeEntry(joinPath({ packagePath, entry.path }));
        if (first && !removed)
            first = removed;
    }
    return first;
}

Result<QString> extractArchivedPackage(
    VArchive &archive, const QString &dest, const QString &src, const QString &shownPlace)
{
    // The reader's words, or the step's, say which entry and why.
    const auto unreadable = [&src](const QString &reason) {
        return Failure { Package::PackageOpenError, withReason(unreadableArchive(src).reason, reason) };
    };
    // Within the archive's bound, and within what is free where it is
    // written: an archive that fills the disk would fail anyway, after a long
    // time and with the disk full for everyone else.
    const FileSystemResult made = makeDirectory(dest);
    if (!made)
        return unreadable(withReason(joinPath({ dest }), made.reason()));
    const qint64 room = freeSpace(dest);
    const qint64 available = archive.availableSpace();
    archive.setAvailableSpace(room);
    const VArchiveDirectory *root = archive.directory();
    const bool extracted = root && root->copyTo(dest, true);
    archive.setAvailableSpace(available);
    if (!extracted) {
        if (archive.error() == VArchive::Error::SizeLimitError) {
            return Failure { Package::PackageOpenError,
                i18nd("libtrove5",
                    "Could not open package file: %1. It expands to more than %2, the most a package may take.", src,
                    QLocale().formattedDataSize(archive.maximumExtractedSize())) };
        }
        if (archive.error() == VArchive::Error::NoSpaceError) {
            return Failure { Package::PackageOpenError,
                i18nd("libtrove5", "Could not open package file: %1. It expands to more than the %2 free in %3.", src,
                    QLocale().formattedDataSize(qMax<qint64>(0, room)), shownPlace) };
        }
        return unreadable(archive.errorString());
    }

    const QString folder = packageFolder(root);
    const QString path = withTrailingSlash(dest) + folder;
    const QVector<LeftOutEntry> notWritten = entriesLeftOutByReader(archive, folder);
    for (const LeftOutEntry &entry : notWritten)
        warnEntryLeftOut(folder + entry.path, entry.reason);
    const QString notDeleted = QStringLiteral("Could not delete what the package does not install below %1").arg(path);
    const FileSystemResult linksRemoved = removeHardLinksLeftOut(path, notWritten);
    if (!linksRemoved)
        return unreadable(withReason(notDeleted, linksRemoved.reason()));
    // What the rule passes over at the root of a flat archive is no part of
    // the package; a link into it then leads to nothing installed.
    if (folder.isEmpty()) {
        const QStringList atRoot = entriesLeftOutAtArchiveRoot();
        for (const QString &name : atRoot) {
            const FileSystemResult removed = removeEntry(path + name);
            if (!removed)
                return unreadable(withReason(QStringLiteral("Could not delete %1").arg(path + name), removed.reason()));
        }
    }
    const FileSystemResult pruned = pruneByTree(root, folder, path, notWritten);
    if (!pruned)
        return unreadable(withReason(notDeleted, pruned.reason()));
    return path;
}

Result<PackageMetadata> readArchiveMetadata(const QString &archiveFile)
{
    const QMimeType mimeType = QMimeDatabase().mimeTypeForFile(archiveFile);
    const std::unique_ptr<VArchive> archive = openPackageArchive(archiveFile, mimeType);
    if (!archive || !archive->isOpen())
        return Failure { PackageMetadata::Missing, archive ? archive->errorString() : QString(), QString() };
    return readArchiveMetadata(archive.get());
}

Result<PackageMetadata> readArchiveMetadata(VArchive *archive, qint64 tarBytesBefore)
{
    const Failure missing { PackageMetadata::Missing, QString(), QString() };
    const QString archiveFile = archive->fileName();

    // The metadata files to read, by their path in the archive, each with the
    // entry whose data it holds (another one for a link).
    QMap<QString, QString> wanted;
    QString folder;
    const bool isZip = dynamic_cast<const VZip *>(archive) != nullptr;
    // A zip's directory comes without decompressing anything: its metadata
    // files are known before any data is read, and the pass stops after the last.
    if (isZip) {
        const VArchiveDirectory *root = archive->directory();
        folder = packageFolder(root);
        const auto *directory = folder.isEmpty()
            ? root
            : static_cast<const VArchiveDirectory *>(root->entry(folder.left(folder.size() - 1)));
        const QStringList names = directory->entries();
        for (const QString &name : names) {
            if (isMetadataFileName(name) && directory->entry(name)->isFile())
                wanted.insert(folder + name, linkedFile(root, folder, folder + name));
        }
        if (wanted.isEmpty())
            return missing;
    } else {
        // A tar pass stops at the first metadata file of the package it meets.
        MetadataFinder finder;
        bool linked = false;
        qint64 passed = 0;
        const bool scanned = archive->scan([&](const VArchive::StreamEntry &entry) {
            if (!finder.namesPackageMetadata(entry)) {
                passed += entry.size();
                return tarBytesBefore < 0 || passed <= tarBytesBefore;
            }
            if (!entry.isFile() && !entry.isSymLink() && !entry.isHardLink())
                return true;
            linked = !entry.isFile();
            wanted.insert(entry.path(), entry.path());
            folder = entry.path().section(QLatin1Char('/'), 0, -2, QString::SectionIncludeTrailingSep);
            return false;
        });
        if (!scanned)
            return Failure { PackageMetadata::Missing, archive->errorString(), QString() };
        if (wanted.isEmpty())
            return missing;
        // Where a link leads shows only in the whole tree, which costs one
        // more pass over the headers.
        if (linked)
            wanted.first() = linkedFile(archive->directory(), folder, wanted.firstKey());
    }

    // The data of each wanted file, read in one pass.
    QMap<QString, QByteArray> data;
    QSet<QString> sources(wanted.cbegin(), wanted.cend());
    sources.remove(QString());
    const bool scanned = sources.isEmpty() || archive->scan([&](const VArchive::StreamEntry &entry) {
        const QString path = entry.path();
        if (!entry.isFile() || !sources.contains(path))
            return true;
        QByteArray bytes;
        // One byte more than the bound, so that the reader refuses what is too large.
        if (!entry.readData(&bytes, maxMetadataFileSize() + 1))
            return false;
        data.insert(path, bytes);
        sources.remove(path);
        return !sources.isEmpty();
    });
    if (!scanned)
        return Failure { PackageMetadata::Missing, archive->errorString(), QString() };
    // A link that leads nowhere in the package counts as no file at all, as
    // in a package directory.
    QList<QPair<QString, QByteArray>> files;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        if (data.contains(it.value()))
            files.append({ it.key().mid(folder.size()), data.value(it.value()) });
    }
    const QString shown = joinPath({ archiveFile, folder });
    return readPackageMetadata(shown, folder.isEmpty() ? QString() : folder.chopped(1), files);
}
} // namespace Trove

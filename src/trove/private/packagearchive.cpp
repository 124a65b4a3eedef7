#include "packagearchive_p.h"

#include "packagefilesystem_p.h"
#include "packagelocation_p.h"
#include "trove_debug_p.h"

#include <trove/packagejob.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/statvfs.h>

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

// Without the MIME database (XDG_DATA_DIRS without /usr/share, a minimal
// container) every archive would be an unknown file; the readers know their
// formats by their content, and only those formats are tried.
std::unique_ptr<VArchive> readerForContent(const QString &file)
{
    std::unique_ptr<VArchive> readers[] = { std::make_unique<VZip>(file), std::make_unique<VTar>(file, QString()) };
    for (std::unique_ptr<VArchive> &reader : readers) {
        if (reader->open(QIODevice::ReadOnly)) {
            reader->close();
            return std::move(reader);
        }
    }
    return nullptr;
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

bool writeScratchFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(data) == data.size();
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
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/');
}

QString packageFolder(const VArchiveDirectory *root)
{
    return singleTopFolder(root->entries(), [root](const QString &name) { return root->entry(name)->isDirectory(); });
}

std::unique_ptr<VArchive> packageArchiveReader(const QString &file, const QMimeType &mimeType)
{
    std::unique_ptr<VArchive> archive = readerForType(file, mimeType);
    if (!archive && (!mimeType.isValid() || mimeType.isDefault()))
        archive = readerForContent(file);
    if (archive) {
        // A link out of the package is left out, as from a directory; only
        // the archive's own checks may refuse it whole.
        archive->setOutsideLinkPolicy(VArchive::OutsideLinkPolicy::LeaveOut);
        archive->setMaximumExtractedSize(PackageJob::maximumExtractedSize());
    }
    return archive;
}

ExtractedPackage extractArchivedPackage(VArchive &archive, const QString &dest)
{
    ExtractedPackage result;
    // The bound first, then as much as is free where it is written: an
    // archive that fills the disk would fail anyway, after a long time and
    // with the disk full for everyone else.
    const qint64 maximum = archive.maximumExtractedSize();
    QDir().mkpath(dest);
    const qint64 room = freeSpace(dest);
    const bool roomIsTighter = room >= 0 && (maximum < 0 || room < maximum);
    archive.setMaximumExtractedSize(roomIsTighter ? room : maximum);
    const VArchiveDirectory *root = archive.directory();
    const bool extracted = root && root->copyTo(dest, true);
    archive.setMaximumExtractedSize(maximum);
    if (!extracted) {
        result.errorString = archive.errorString();
        if (archive.error() == VArchive::Error::SizeLimitError) {
            result.problem = roomIsTighter ? ExtractedPackage::NoRoom : ExtractedPackage::TooLarge;
            result.limit = roomIsTighter ? room : maximum;
        }
        return result;
    }

    const QString folder = packageFolder(root);
    result.path = withTrailingSlash(dest) + folder;
    // Links that lead out of the whole archive were never written.
    const QStringList notWritten = archive.leftOutLinks();
    for (const QString &link : notWritten) {
        if (link.startsWith(folder) && isInstalledPath(link.mid(folder.size()), folder.isEmpty()))
            warnLinkLeftOut(link, LeftOutEntry::Reason::LinkLeadsOutside);
    }
    // What the rule passes over at the root of a flat archive is no part of
    // the package; a link into it then leads to nothing installed.
    if (folder.isEmpty()) {
        const QStringList atRoot = entriesLeftOutAtArchiveRoot();
        for (const QString &name : atRoot) {
            const QString path = result.path + name;
            if (pathExists(path) && !(isRealDirectory(path) ? removeFolder(path) : QFile::remove(path))) {
                result.errorString = QStringLiteral("Could not delete %1").arg(path);
                return result;
            }
        }
    }
    if (!pruneExtractedTree(result.path, folder)) {
        result.errorString
            = QStringLiteral("Could not delete what the package does not install below %1").arg(result.path);
        return result;
    }
    result.problem = ExtractedPackage::NoProblem;
    return result;
}

PackageMetadata readArchiveMetadata(const QString &archiveFile)
{
    PackageMetadata unread;
    const std::unique_ptr<VArchive> archive
        = packageArchiveReader(archiveFile, QMimeDatabase().mimeTypeForFile(archiveFile));
    if (!archive || !archive->open(QIODevice::ReadOnly)) {
        unread.detail = archive ? archive->errorString() : QString();
        return unread;
    }
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/trove-metadata-XXXXXX"));
    if (!scratch.isValid()) {
        unread.detail = scratch.errorString();
        return unread;
    }

    // A metadata file that is a link may lead anywhere in the package, so
    // only the whole package, as it will be installed, tells what it reads.
    bool linkedMetadata = false;
    const auto readWholePackage = [&]() {
        const std::unique_ptr<VArchive> whole
            = packageArchiveReader(archiveFile, QMimeDatabase().mimeTypeForFile(archiveFile));
        if (!whole->open(QIODevice::ReadOnly)) {
            unread.detail = whole->errorString();
            return unread;
        }
        const ExtractedPackage extracted = extractArchivedPackage(*whole, scratch.filePath(QStringLiteral("package")));
        if (!extracted.isValid()) {
            unread.detail = extracted.errorString;
            return unread;
        }
        return readPackageMetadata(extracted.path);
    };

    // A zip's directory comes without decompressing anything: its metadata
    // files are known before any data is read, and the pass stops after the last.
    QStringList wanted;
    const bool isZip = dynamic_cast<const VZip *>(archive.get()) != nullptr;
    if (isZip) {
        const VArchiveDirectory *root = archive->directory();
        const QString folder = packageFolder(root);
        const auto *directory = folder.isEmpty()
            ? root
            : static_cast<const VArchiveDirectory *>(root->entry(folder.left(folder.size() - 1)));
        const QStringList names = directory->entries();
        for (const QString &name : names) {
            if (!isMetadataFileName(name) || !directory->entry(name)->isFile())
                continue;
            if (!directory->entry(name)->symLinkTarget().isEmpty())
                return readWholePackage();
            wanted.append(folder + name);
        }
        if (wanted.isEmpty())
            return readPackageMetadata(scratch.path());
    }
    MetadataFinder finder;
    bool written = true;
    const bool scanned = archive->scan([&](const VArchive::StreamEntry &entry) {
        if (isZip ? !wanted.contains(entry.path()) : !finder.namesPackageMetadata(entry))
            return true;
        if (entry.isSymLink()) {
            linkedMetadata = true;
            return false;
        }
        if (!entry.isFile())
            return true;
        QByteArray data;
        // One byte more than the bound, so that the reader refuses what is too large.
        if (!entry.readData(&data, maxMetadataFileSize() + 1))
            return false;
        written = writeScratchFile(scratch.filePath(entry.path().section(QLatin1Char('/'), -1)), data) && written;
        wanted.removeOne(entry.path());
        return isZip && !wanted.isEmpty();
    });
    if (linkedMetadata)
        return readWholePackage();
    if (!scanned || !written) {
        unread.detail
            = scanned ? QStringLiteral("Could not write into %1").arg(scratch.path()) : archive->errorString();
        return unread;
    }
    return readPackageMetadata(scratch.path());
}
} // namespace Trove

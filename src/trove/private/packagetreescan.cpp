/*
 * Builds the record of a package directory through one descriptor of its top. The walk's threads
 * list directories into parts of their own, which are then joined into one list. When digests are
 * asked for, files are matched by device and inode with the digests passed in, and the rest are
 * read by paths relative to the top, so the descriptor stays open until then. Files refer to their
 * entries by index: from the joining until the last digest is stored, the entries must keep their
 * order.
 */
#include "packagetreescan_p.h"

#include "directorywalk_p.h"
#include "filedigest_p.h"
#include "packagefilesystem_p.h"
#include "packagerecord_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <iterator>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
const QByteArray &recordFileName()
{
    // Encoded once, to compare with raw directory names. The walk's threads may get here together;
    // the language makes the initialization of a local static safe for that.
    static const QByteArray name = QFile::encodeName(PackageRecord::fileName());
    return name;
}

// Expects the mode of the entry itself, not of a link's target, or SymLink could not come out.
// Sockets, pipes and devices become Other and are recorded without size or target.
PackageRecordEntry::Kind kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return PackageRecordEntry::Kind::Directory;
    }
    if (S_ISREG(mode)) {
        return PackageRecordEntry::Kind::File;
    }
    if (S_ISLNK(mode)) {
        return PackageRecordEntry::Kind::SymLink;
    }
    return PackageRecordEntry::Kind::Other;
}

//! A file of the tree as the file system names it.
struct FileIdentity
{
    // Index into the entries of the same ScanPart. It has to be shifted when parts are joined.
    size_t entry;
    quint64 device;
    quint64 inode;
};

using Identity = std::pair<quint64, quint64>;

// The key for both the sort and the search of the written digests, which must agree on the order:
// device first, then inode, so (1, 9) comes before (2, 3).
Identity identityOf(const VFileDigest &digest)
{
    return { digest.device, digest.inode };
}

// What one thread of the walk finds, kept apart until the walk is done.
struct ScanPart
{
    std::vector<PackageRecordEntry> entries;
    //! The identity of every file, when asked for.
    std::vector<FileIdentity> files;
};

// Lists one directory by its descriptor, names relative to it: no path is
// looked up whole for each entry.
WalkFailure listDirectory(
    ScanPart &part, bool identifiesFiles, int dirFd, const QByteArray &path, std::vector<QByteArray> &below)
{
    // Failures of the listing name the directory with a trailing '/'.
    const QByteArray prefix = path.isEmpty() ? path : path + '/';
    return forEachEntry(dirFd, prefix, [&](const char *name) -> WalkFailure {
        // The prefix is empty for the top directory alone, so a file of the same name further down
        // is recorded like any other.
        if (prefix.isEmpty() && recordFileName() == name) {
            return {};
        }
        PackageRecordEntry found;
        found.path = prefix + name;
        struct stat info;
        if (::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                // Gone since the listing.
                return {};
            }
            return { found.path, errno != 0 ? errno : EIO };
        }
        found.kind = kindOf(info.st_mode);
        // Keeps the permission, set-ID and sticky bits and drops the file type, which kind already
        // holds: 0100755 becomes 0755.
        found.mode = uint(info.st_mode & 07777);
        if (found.kind == PackageRecordEntry::Kind::File) {
            found.size = qint64(info.st_size);
            if (identifiesFiles) {
                // The entry is appended further down, so the present size of the list is the index
                // it will get. Nothing may be appended between here and there.
                part.files.push_back({ part.entries.size(), quint64(info.st_dev), quint64(info.st_ino) });
            }
        } else if (found.kind == PackageRecordEntry::Kind::SymLink) {
            char text[PATH_MAX];
            const ssize_t size = ::readlinkat(dirFd, name, text, sizeof text);
            if (size < 0) {
                return { found.path, errno != 0 ? errno : EIO };
            }
            // readlinkat() does not end the text with a null byte; the length it returns is the
            // only bound.
            found.linkTarget = QByteArray(text, int(size));
        } else if (found.kind == PackageRecordEntry::Kind::Directory) {
            // The directory is recorded here as an entry, but its contents are not listed: the
            // bare name goes back to the walk, which decides when to enter it.
            below.emplace_back(name);
        }
        part.entries.push_back(std::move(found));
        return {};
    });
}

// An empty path stands for the package directory itself. The flag reading chooses between the
// message for a file and the one for a directory.
QString failureMessage(const QString &directory, const QByteArray &path, int error, bool reading)
{
    const QString where = path.isEmpty() ? directory : directory + QLatin1Char('/') + QFile::decodeName(path);
    const QString message = reading ? i18nd("libtrove5", "The file %1 cannot be read", where)
                                    : i18nd("libtrove5", "The directory %1 cannot be read", where);
    return withReason(message, FileSystemResult::failure(error).reason());
}
} // namespace

PackageRecord scanPackageTree(
    const QString &directory, PackageRecord::Digests digests, const std::atomic<bool> *cancelled, VFileDigests written)
{
    const int topFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) {
        return PackageRecordPrivate::failure(failureMessage(directory, QByteArray(), errno, false));
    }
    const bool identifiesFiles = digests == PackageRecord::Digests::Taken;
    // One part per thread, indexed by the thread's number. The vector is not resized during the
    // walk and no two threads share a part, so no lock is needed.
    std::vector<ScanPart> parts(static_cast<size_t>(walkThreads()));
    const WalkFailure failure = walkDirectories(
        topFd, [&parts, identifiesFiles](int thread, int fd, const QByteArray &path, std::vector<QByteArray> &below) {
            return listDirectory(parts[size_t(thread)], identifiesFiles, fd, path, below);
        });
    if (failure.failed()) {
        ::close(topFd);
        return PackageRecordPrivate::failure(failureMessage(directory, failure.path, failure.error, false));
    }
    // One list of the parts, in no particular order: the record sorts it.
    ScanPart walker;
    for (ScanPart &part : parts) {
        for (const FileIdentity &file : part.files) {
            // Must run before the part's entries are moved over, as the size of the joined list is
            // the shift: with 3 entries joined already, index 1 of this part becomes 4.
            walker.files.push_back({ walker.entries.size() + file.entry, file.device, file.inode });
        }
        std::move(part.entries.begin(), part.entries.end(), std::back_inserter(walker.entries));
        part = ScanPart();
    }

    if (digests == PackageRecord::Digests::Taken) {
        // A file that its writer digested takes that digest; any other is read.
        std::sort(written.begin(), written.end(),
            [](const VFileDigest &a, const VFileDigest &b) { return identityOf(a) < identityOf(b); });
        std::vector<QByteArray> files;
        // Runs parallel to files: the path at i belongs to the entry at fileIndexes[i].
        std::vector<size_t> fileIndexes;
        for (const FileIdentity &file : walker.files) {
            PackageRecordEntry &entry = walker.entries[file.entry];
            const Identity identity { file.device, file.inode };
            const auto found = std::lower_bound(written.cbegin(), written.cend(), identity,
                [](const VFileDigest &digest, const Identity &wanted) { return identityOf(digest) < wanted; });
            // A different size means the file is no longer what was digested, so it is read
            // instead. A match is not used up: two hard links to one inode both take its digest.
            if (found != written.cend() && identityOf(*found) == identity && found->size == entry.size) {
                // Copies the bytes, so that the list can be released before the remaining files
                // are read.
                entry.sha256 = QByteArray(reinterpret_cast<const char *>(found->sha256.data()), Sha256Size);
            } else {
                files.push_back(entry.path);
                fileIndexes.push_back(file.entry);
            }
        }
        written = VFileDigests();
        const std::vector<FileDigest> taken = sha256OfFiles(topFd, files, cancelled);
        for (size_t i = 0; i < taken.size(); ++i) {
            // The first file that failed, in the order of the list, ends the scan; no partly
            // digested record is returned.
            if (taken[i].error != 0) {
                ::close(topFd);
                return PackageRecordPrivate::failure(failureMessage(directory, files[i], taken[i].error, true));
            }
            walker.entries[fileIndexes[i]].sha256 = taken[i].sha256;
        }
    }
    ::close(topFd);

    // Moved, not copied: a tree of many files holds as many paths and digests.
    QVector<PackageRecordEntry> entries;
    entries.reserve(qsizetype(walker.entries.size()));
    std::move(walker.entries.begin(), walker.entries.end(), std::back_inserter(entries));
    walker.entries = {};
    PackageRecord record;
    record.setEntries(entries);
    return record;
}
} // namespace Trove

#include "packagecontents_p.h"

#include "directorywalk_p.h"
#include "filepath_p.h"
#include "packagelinks_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <climits>

#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
bool isHiddenName(const char *name)
{
    return name[0] == '.';
}

QString linkText(int directoryFd, const char *name)
{
    char text[PATH_MAX];
    const ssize_t size = ::readlinkat(directoryFd, name, text, sizeof text);
    return size < 0 ? QString() : QFile::decodeName(QByteArray(text, int(size)));
}

Failure unreadableDirectory(int error, const QString &directory)
{
    return Failure { error, i18nd("libtrove5", "The directory %1 cannot be read", directory), QString() };
}

// What one thread of the walk finds, kept apart until the walk is done.
struct ContentsPart
{
    QVector<InstallableEntry> entries;
    QVector<LeftOutEntry> leftOut;
    //! The links met, with their texts; judged once the walk has seen all there is.
    QVector<QPair<QString, QString>> links;
};

// By descriptors, names relative to their directory: no path is looked up
// whole for each entry.
WalkFailure listDirectory(
    ContentsPart &part, int directoryFd, const QByteArray &directory, std::vector<QByteArray> &below)
{
    // A directory that cannot be listed would be installed empty.
    if (::faccessat(directoryFd, ".", R_OK | X_OK, 0) != 0)
        return { directory, errno };
    const QString relative = QFile::decodeName(directory);
    return forEachEntry(directoryFd, directory, [&](const char *name) -> WalkFailure {
        const QString path
            = relative.isEmpty() ? QFile::decodeName(name) : relative + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info;
        if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing to install.
            return {};
        }
        if (isHiddenName(name)) {
            part.leftOut.append({ path, LeftOutEntry::Reason::Hidden });
        } else if (S_ISLNK(info.st_mode)) {
            part.links.append({ path, linkText(directoryFd, name) });
        } else if (S_ISDIR(info.st_mode)) {
            part.entries.append({ path, InstallableEntry::Kind::Directory, QString(), uint(info.st_mode & 07777), 0 });
            below.emplace_back(name);
        } else if (S_ISREG(info.st_mode)) {
            part.entries.append(
                { path, InstallableEntry::Kind::File, QString(), uint(info.st_mode & 07777), qint64(info.st_size) });
        } else {
            part.leftOut.append({ path, LeftOutEntry::Reason::SpecialFile });
        }
        return {};
    });
}

// Decides each link met, once the walk has seen all there is.
void judgeLinks(PackageContents &contents, const QVector<QPair<QString, QString>> &links)
{
    PackageLinkJudge judge;
    for (const InstallableEntry &entry : qAsConst(contents.entries)) {
        if (entry.kind == InstallableEntry::Kind::Directory)
            judge.addDirectory(entry.path);
        else
            judge.addFile(entry.path);
    }
    for (const auto &link : links)
        judge.addLink(link.first, link.second);
    for (const auto &link : links) {
        switch (judge.fate(link.first)) {
        case LinkFate::Kept:
            // As written: a chain stays a chain, and the installed package
            // has the digest of its source.
            contents.entries.append({ link.first, InstallableEntry::Kind::SymLink, link.second, 0777, 0 });
            break;
        case LinkFate::LeadsOutside:
            contents.leftOut.append({ link.first, LeftOutEntry::Reason::LinkLeadsOutside });
            break;
        case LinkFate::LeadsToEntryLeftOut:
            contents.leftOut.append({ link.first, LeftOutEntry::Reason::LinkLeadsToLeftOut });
            break;
        }
    }
}

// QVector's operator+=() copies what it appends.
template<typename T>
void appendMoved(QVector<T> &to, QVector<T> &from)
{
    if (to.isEmpty()) {
        to = std::move(from);
        return;
    }
    to.reserve(to.size() + from.size());
    for (T &item : from)
        to.append(std::move(item));
    from.clear();
}

template<typename Entry>
void sortByPath(QVector<Entry> &entries)
{
    // UTF-8 byte order, which differs from QString's UTF-16 order beyond the
    // basic plane; the order of archives and of the package digest. Each
    // path is encoded once, not at each comparison.
    std::vector<std::pair<QByteArray, int>> keys;
    keys.reserve(size_t(entries.size()));
    for (int i = 0; i < entries.size(); ++i)
        keys.emplace_back(entries.at(i).path.toUtf8(), i);
    std::sort(keys.begin(), keys.end());
    QVector<Entry> sorted;
    sorted.reserve(entries.size());
    for (const auto &key : keys)
        sorted.append(std::move(entries[key.second]));
    entries = std::move(sorted);
}
} // namespace

qint64 PackageContents::totalSize() const
{
    qint64 total = 0;
    for (const InstallableEntry &entry : entries)
        total += entry.size;
    return total;
}

Result<PackageContents> installableEntries(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        return unreadableDirectory(ENOTDIR, directory);
    // The top may be reached through a link: it is the caller's choice.
    const int top = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return unreadableDirectory(errno, directory);
    std::vector<ContentsPart> parts(static_cast<size_t>(walkThreads()));
    const WalkFailure failure
        = walkDirectories(top, [&parts](int thread, int fd, const QByteArray &path, std::vector<QByteArray> &below) {
              return listDirectory(parts[size_t(thread)], fd, path, below);
          });
    ::close(top);
    if (failure.failed())
        return unreadableDirectory(failure.error, joinPath({ directory, QFile::decodeName(failure.path) }));

    PackageContents contents;
    QVector<QPair<QString, QString>> links;
    for (ContentsPart &part : parts) {
        appendMoved(contents.entries, part.entries);
        appendMoved(contents.leftOut, part.leftOut);
        appendMoved(links, part.links);
    }
    parts.clear();
    if (!links.isEmpty())
        judgeLinks(contents, links);
    sortByPath(contents.entries);
    sortByPath(contents.leftOut);
    return contents;
}
} // namespace Trove

#include "packagecontents_p.h"

#include "filepath_p.h"
#include "packagelinks_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <climits>

#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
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

class ContentsWalker
{
public:
    explicit ContentsWalker(PackageContents &contents)
        : m_contents(contents)
    {
    }

    //! Walks the open directory directoryFd, at directory, whose path in the
    //! package is relative; takes the descriptor.
    Result<void> walk(int directoryFd, const QString &directory, const QString &relative);
    //! Decides each link met, once the walk has seen all there is.
    void judgeLinks();

private:
    PackageContents &m_contents;
    PackageLinkJudge m_judge;
    //! The links met, with their texts.
    QVector<QPair<QString, QString>> m_links;
};

// By descriptors, names relative to their directory: no path is looked up
// whole for each entry.
Result<void> ContentsWalker::walk(int directoryFd, const QString &directory, const QString &relative)
{
    // A directory that cannot be listed would be installed empty.
    DIR *listing = nullptr;
    if (::faccessat(directoryFd, ".", R_OK | X_OK, 0) != 0 || !(listing = ::fdopendir(directoryFd))) {
        const int error = errno;
        ::close(directoryFd);
        return unreadableDirectory(error, directory);
    }
    // The directories are entered once the listing is closed: one descriptor
    // per level of depth, however wide the tree.
    QVector<QPair<QByteArray, QString>> directories;
    errno = 0;
    while (const dirent *found = ::readdir(listing)) {
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const QString path = joinPath({ relative, QFile::decodeName(name) });
        struct stat info;
        if (::fstatat(directoryFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone since the listing: nothing to install.
            continue;
        }
        if (isHiddenName(name)) {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::Hidden });
        } else if (S_ISLNK(info.st_mode)) {
            const QString text = linkText(directoryFd, name);
            m_judge.addLink(path, text);
            m_links.append({ path, text });
        } else if (S_ISDIR(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::Directory, QString(), uint(info.st_mode & 07777), 0 });
            m_judge.addDirectory(path);
            directories.append({ QByteArray(name), path });
        } else if (S_ISREG(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::File, QString(), uint(info.st_mode & 07777), qint64(info.st_size) });
            m_judge.addFile(path);
        } else {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::SpecialFile });
        }
    }
    const int listError = errno;
    if (listError != 0) {
        ::closedir(listing);
        return unreadableDirectory(listError, directory);
    }
    for (const auto &below : qAsConst(directories)) {
        const QString where = joinPath({ directory, QFile::decodeName(below.first) });
        const int fd
            = ::openat(::dirfd(listing), below.first.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            ::closedir(listing);
            return unreadableDirectory(error, where);
        }
        const Result<void> walked = walk(fd, where, below.second);
        if (!walked) {
            ::closedir(listing);
            return walked;
        }
    }
    ::closedir(listing);
    return {};
}

void ContentsWalker::judgeLinks()
{
    for (const auto &link : qAsConst(m_links)) {
        switch (m_judge.fate(link.first)) {
        case LinkFate::Kept:
            // As written: a chain stays a chain, and the installed package
            // has the digest of its source.
            m_contents.entries.append({ link.first, InstallableEntry::Kind::SymLink, link.second, 0777, 0 });
            break;
        case LinkFate::LeadsOutside:
            m_contents.leftOut.append({ link.first, LeftOutEntry::Reason::LinkLeadsOutside });
            break;
        case LinkFate::LeadsToEntryLeftOut:
            m_contents.leftOut.append({ link.first, LeftOutEntry::Reason::LinkLeadsToLeftOut });
            break;
        }
    }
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
    PackageContents contents;
    ContentsWalker walker(contents);
    const Result<void> walked = walker.walk(top, directory, QString());
    if (!walked)
        return walked.failure();
    walker.judgeLinks();
    sortByPath(contents.entries);
    sortByPath(contents.leftOut);
    return contents;
}
} // namespace Trove

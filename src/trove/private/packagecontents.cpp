#include "packagecontents_p.h"

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
bool isHiddenName(const QString &name)
{
    return name.startsWith(QLatin1Char('.'));
}

bool isInside(const QString &canonicalPath, const QString &canonicalTop)
{
    return canonicalPath == canonicalTop || canonicalPath.startsWith(canonicalTop + QLatin1Char('/'));
}

// A link leads to an installed entry when its destination is inside the
// package, below no hidden name, and a file or directory.
bool leadsToInstalledEntry(const QString &canonicalDestination, const QString &canonicalTop)
{
    const QStringList elements
        = canonicalDestination.mid(canonicalTop.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (std::any_of(elements.cbegin(), elements.cend(), isHiddenName))
        return false;
    const QFileInfo destination(canonicalDestination);
    return destination.isFile() || destination.isDir();
}

class ContentsWalker
{
public:
    ContentsWalker(const QString &top, PackageContents &contents)
        : m_canonicalTop(QFileInfo(top).canonicalFilePath())
        , m_contents(contents)
    {
    }

    bool walk(const QString &directory, const QString &relative);

private:
    void addLink(const QFileInfo &link, const QString &relative);

    const QString m_canonicalTop;
    PackageContents &m_contents;
};

bool ContentsWalker::walk(const QString &directory, const QString &relative)
{
    // A directory that cannot be listed would be installed empty.
    if (::access(QFile::encodeName(directory).constData(), R_OK | X_OK) != 0) {
        m_contents.error = i18nd("libtrove5", "The directory %1 cannot be read", directory);
        return false;
    }
    const QFileInfoList entries
        = QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = relative.isEmpty() ? entry.fileName() : relative + QLatin1Char('/') + entry.fileName();
        struct stat info;
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) != 0) {
            // Gone since the listing: nothing to install.
            continue;
        }
        if (isHiddenName(entry.fileName())) {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::Hidden });
        } else if (S_ISLNK(info.st_mode)) {
            addLink(entry, path);
        } else if (S_ISDIR(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::Directory, QString(), uint(info.st_mode & 07777), 0 });
            if (!walk(entry.filePath(), path))
                return false;
        } else if (S_ISREG(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::File, QString(), uint(info.st_mode & 07777), qint64(info.st_size) });
        } else {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::SpecialFile });
        }
    }
    return true;
}

void ContentsWalker::addLink(const QFileInfo &link, const QString &relative)
{
    // A dangling link has no canonical path: it leads to nothing installed.
    const QString destination = link.canonicalFilePath();
    if (!destination.isEmpty() && !isInside(destination, m_canonicalTop)) {
        m_contents.leftOut.append({ relative, LeftOutEntry::Reason::LinkLeadsOutside });
        return;
    }
    if (destination.isEmpty() || !leadsToInstalledEntry(destination, m_canonicalTop)) {
        m_contents.leftOut.append({ relative, LeftOutEntry::Reason::LinkLeadsToLeftOut });
        return;
    }
    // Relative, so that the installed link leads to the installed entry, not
    // back into the source.
    const QString target = QDir(QFileInfo(link.path()).canonicalFilePath()).relativeFilePath(destination);
    m_contents.entries.append({ relative, InstallableEntry::Kind::SymLink, target, 0777, 0 });
}

template<typename Entry>
void sortByPath(QVector<Entry> &entries)
{
    // UTF-8 byte order, which differs from QString's UTF-16 order beyond the
    // basic plane; the order of archives and of the package digest.
    std::sort(entries.begin(), entries.end(),
        [](const Entry &a, const Entry &b) { return a.path.toUtf8() < b.path.toUtf8(); });
}
} // namespace

qint64 PackageContents::totalSize() const
{
    qint64 total = 0;
    for (const InstallableEntry &entry : entries)
        total += entry.size;
    return total;
}

PackageContents installableEntries(const QString &directory)
{
    PackageContents contents;
    const QFileInfo top(directory);
    if (!top.isDir()) {
        contents.error = i18nd("libtrove5", "The directory %1 cannot be read", directory);
        return contents;
    }
    ContentsWalker(directory, contents).walk(directory, QString());
    sortByPath(contents.entries);
    sortByPath(contents.leftOut);
    return contents;
}
} // namespace Trove

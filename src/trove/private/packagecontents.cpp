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

QString linkText(const QString &path)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text.data(), size_t(text.size()));
    return size < 0 ? QString() : QFile::decodeName(text.left(int(size)));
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

    Result<void> walk(const QString &directory, const QString &relative);
    //! Decides each link met, once the walk has seen all there is.
    void judgeLinks();

private:
    PackageContents &m_contents;
    PackageLinkJudge m_judge;
    //! The links met, with their texts.
    QVector<QPair<QString, QString>> m_links;
};

Result<void> ContentsWalker::walk(const QString &directory, const QString &relative)
{
    // A directory that cannot be listed would be installed empty.
    const QByteArray encoded = QFile::encodeName(directory);
    if (::access(encoded.constData(), R_OK | X_OK) != 0)
        return unreadableDirectory(errno, directory);
    const QFileInfoList entries
        = QDir(directory).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString path = joinPath({ relative, entry.fileName() });
        struct stat info;
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) != 0) {
            // Gone since the listing: nothing to install.
            continue;
        }
        if (isHiddenName(entry.fileName())) {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::Hidden });
        } else if (S_ISLNK(info.st_mode)) {
            const QString text = linkText(entry.filePath());
            m_judge.addLink(path, text);
            m_links.append({ path, text });
        } else if (S_ISDIR(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::Directory, QString(), uint(info.st_mode & 07777), 0 });
            m_judge.addDirectory(path);
            const Result<void> walked = walk(entry.filePath(), path);
            if (!walked)
                return walked;
        } else if (S_ISREG(info.st_mode)) {
            m_contents.entries.append(
                { path, InstallableEntry::Kind::File, QString(), uint(info.st_mode & 07777), qint64(info.st_size) });
            m_judge.addFile(path);
        } else {
            m_contents.leftOut.append({ path, LeftOutEntry::Reason::SpecialFile });
        }
    }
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

Result<PackageContents> installableEntries(const QString &directory)
{
    if (!QFileInfo(directory).isDir())
        return unreadableDirectory(ENOTDIR, directory);
    PackageContents contents;
    ContentsWalker walker(contents);
    const Result<void> walked = walker.walk(directory, QString());
    if (!walked)
        return walked.failure();
    walker.judgeLinks();
    sortByPath(contents.entries);
    sortByPath(contents.leftOut);
    return contents;
}
} // namespace Trove

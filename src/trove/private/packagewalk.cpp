#include "packagewalk_p.h"

#include "packagefilesystem_p.h"
#include "packagemetadata_p.h"

#include <QByteArray>
#include <QFile>

#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// What the walk keeps of one directory's listing, in the order listed: the
// sub-directories to enter and the place of its first metadata file name.
struct Step
{
    enum Kind { Enter, Visit };
    Kind kind;
    //! Where an Enter step's name starts in Level::names.
    qsizetype nameOffset;
};

struct Level
{
    //! Kept open while the directory's sub-directories are walked, which are
    //! opened relative to it.
    std::unique_ptr<DIR, DirCloser> dir;
    QByteArray path;
    std::vector<Step> steps;
    //! The names of the sub-directories, each ended by '\0': one allocation
    //! for a root of 100,000 packages, not one per package.
    QByteArray names;
    QStringList metadataNames;
    size_t next = 0;

    const char *name(const Step &step) const { return names.constData() + step.nameOffset; }
};

// No character outside ASCII folds to 'm', so a name that starts with anything
// else is no metadata file name; only the few others are decoded and compared.
bool mayBeMetadataFileName(const char *name)
{
    return name[0] == 'm' || name[0] == 'M';
}

bool isDirectoryToEnter(int dirFd, const dirent *entry)
{
    // ".", ".." and the hidden ones.
    if (entry->d_name[0] == '.') {
        return false;
    }
    if (entry->d_type != DT_UNKNOWN) {
        return entry->d_type == DT_DIR;
    }
    // Some file systems do not report the type of an entry.
    struct stat info;
    return ::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

QByteArray joinPath(const QByteArray &directory, const char *name)
{
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

// Opens and lists one directory; false when it cannot be read, and the walk
// leaves it out. The root is opened as given, a link included; below it,
// O_NOFOLLOW keeps the walk from entering a link to a directory, also one that
// replaced a directory after its parent was listed.
bool listDirectory(int parentFd, const char *name, bool isRoot, Level *level)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
    const int fd = ::openat(parentFd, name, flags);
    if (fd < 0) {
        return false;
    }
    level->dir.reset(::fdopendir(fd));
    if (!level->dir) {
        ::close(fd);
        return false;
    }
    const int dirFd = ::dirfd(level->dir.get());
    std::vector<QByteArray> asides;
    while (const dirent *entry = ::readdir(level->dir.get())) {
        if (isRoot && entry->d_name[0] == '.' && isOldVersionAside(QFile::decodeName(entry->d_name))) {
            asides.emplace_back(entry->d_name);
        }
        if (isDirectoryToEnter(dirFd, entry)) {
            level->steps.push_back({ Step::Enter, level->names.size() });
            level->names.append(entry->d_name, int(std::strlen(entry->d_name)) + 1);
        }
        if (!mayBeMetadataFileName(entry->d_name)) {
            continue;
        }
        const QString fileName = QFile::decodeName(entry->d_name);
        if (isMetadataFileName(fileName)) {
            if (level->metadataNames.isEmpty()) {
                level->steps.push_back({ Step::Visit, 0 });
            }
            level->metadataNames.append(fileName);
        }
    }
    // An update killed between its two renames left the old version aside and
    // none in its place: the listing sees through to it, as it is the version
    // installed until the next writer of the root puts it back.
    for (const QByteArray &aside : asides) {
        if (isInterruptedUpdate(dirFd, aside.constData())) {
            level->steps.push_back({ Step::Enter, level->names.size() });
            level->names.append(aside.constData(), aside.size() + 1);
        }
    }
    return true;
}
} // namespace

// Iterative, so that a deep tree cannot exhaust the stack; one descriptor is
// open per level of depth, as for any walk that opens relative to the parent.
void walkMetadataDirectories(const QString &root, const MetadataDirectoryVisitor &visit)
{
    QByteArray rootPath = QFile::encodeName(root);
    while (rootPath.size() > 1 && rootPath.endsWith('/')) {
        rootPath.chop(1);
    }
    std::vector<Level> levels(1);
    if (rootPath.isEmpty() || !listDirectory(AT_FDCWD, rootPath.constData(), true, &levels.back())) {
        return;
    }
    levels.back().path = rootPath;

    while (!levels.empty()) {
        Level &level = levels.back();
        if (level.next == level.steps.size()) {
            levels.pop_back();
            continue;
        }
        const Step &step = level.steps[level.next++];
        if (step.kind == Step::Visit) {
            visit(QFile::decodeName(level.path), level.metadataNames);
            continue;
        }
        Level child;
        if (listDirectory(::dirfd(level.dir.get()), level.name(step), false, &child)) {
            child.path = joinPath(level.path, level.name(step));
            // Invalidates level and step, neither of which is used again.
            levels.push_back(std::move(child));
        }
    }
}
} // namespace Trove

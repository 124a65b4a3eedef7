#include "packagemetadata_p.h"

#include "filepath_p.h"
#include "packagefilesystem_p.h"
#include "trove_debug_p.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trove
{
namespace
{
const QString s_desktopName = QStringLiteral("metadata.desktop");
const QString s_jsonName = QStringLiteral("metadata.json");

bool isDesktopFile(const QString &name)
{
    return name.endsWith(QLatin1String(".desktop"));
}

bool hasCaseConflict(const QStringList &sortedNames)
{
    for (int i = 1; i < sortedNames.size(); ++i) {
        if (sortedNames.at(i).compare(sortedNames.at(i - 1), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

enum class ReadResult { Read, Absent, TooLarge };

// Reads a metadata file whole, but only a regular file of bounded size: a FIFO
// or device would block for ever, and a link out of the package is not part
// of it. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
ReadResult readMetadataFile(const QString &path, const QString &directory, QByteArray *data)
{
    if (!staysInside(path, directory)) {
        return ReadResult::Absent;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return ReadResult::Absent;
    }
    struct stat info;
    ReadResult result = ReadResult::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = ReadResult::Absent;
    } else if (info.st_size > maxMetadataFileSize()) {
        result = ReadResult::TooLarge;
    } else {
        // Read until the end, not st_size bytes: the file may grow meanwhile,
        // and the bound holds for what is read, not for what stat said.
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly)) {
            result = ReadResult::Absent;
        } else {
            *data = file.read(maxMetadataFileSize() + 1);
            if (data->size() > maxMetadataFileSize()) {
                result = ReadResult::TooLarge;
            }
        }
    }
    ::close(fd);
    return result;
}

VPluginMetaData parseMetadata(const QString &path, const QByteArray &data, QString *error)
{
    // The installer's definitions of the desktop keys that hold lists, for
    // every reader alike: the same file gives the same record everywhere.
    if (isDesktopFile(path)) {
        const VPluginMetaData metaData = VPluginMetaData::fromDesktopData(
            data, path, { QStringLiteral(":/vservicetypes5/trove-generic.desktop") });
        if (!metaData.isValid()) {
            *error = QStringLiteral("no [Desktop Entry] group");
        }
        return metaData;
    }
    return VPluginMetaData::fromJsonData(data, path, error);
}

// The one rule over the metadata files names, however they are read: read()
// gives a file's bytes. dir, with its trailing '/', names the files in the
// records; directoryName is the name the package's directory has (or will have).
PackageMetadata readMetadataFiles(QStringList names, const QString &dir, const QString &directoryName,
    const std::function<ReadResult(const QString &name, QByteArray *data)> &read)
{
    PackageMetadata result;
    sortMetadataFileNames(names);

    QByteArray data;
    int first = 0;
    for (; first < names.size(); ++first) {
        const ReadResult got = read(names.at(first), &data);
        if (got == ReadResult::TooLarge) {
            result.files = names.mid(first);
            result.problem = PackageMetadata::TooLarge;
            return result;
        }
        if (got == ReadResult::Read) {
            break;
        }
    }
    if (first == names.size()) {
        return result;
    }
    result.files = names.mid(first);
    result.metadata = parseMetadata(dir + names.at(first), data, &result.detail);
    if (!result.metadata.isValid()) {
        result.problem = PackageMetadata::Invalid;
        return result;
    }
    result.problem = PackageMetadata::NoProblem;
    if (hasCaseConflict(names)) {
        result.problem = PackageMetadata::CaseConflict;
        return result;
    }
    // Both files name the package: they must name the same one, or it would be
    // installed under one identifier and found under the other.
    for (int i = first + 1; i < names.size(); ++i) {
        QByteArray otherData;
        if (read(names.at(i), &otherData) != ReadResult::Read) {
            continue;
        }
        QString ignored;
        const VPluginMetaData other = parseMetadata(dir + names.at(i), otherData, &ignored);
        if (other.isValid() && other.pluginId() != result.metadata.pluginId()) {
            result.problem = PackageMetadata::IdConflict;
            result.detail = other.pluginId();
            // An installed package in conflict keeps the identifier of its
            // directory, so that it can still be found and removed by it.
            if (other.pluginId() == directoryName) {
                result.detail = result.metadata.pluginId();
                result.metadata = other;
            }
        }
    }
    return result;
}
} // namespace

// Desktop files first, each group in byte order, so that the record read and
// the conflict reported do not depend on the order of the directory listing.
void sortMetadataFileNames(QStringList &names)
{
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        const bool aDesktop = a.compare(s_desktopName, Qt::CaseInsensitive) == 0;
        const bool bDesktop = b.compare(s_desktopName, Qt::CaseInsensitive) == 0;
        if (aDesktop != bDesktop) {
            return aDesktop;
        }
        return a < b;
    });
}

bool isMetadataFileName(const QString &name)
{
    return name.compare(s_jsonName, Qt::CaseInsensitive) == 0 || name.compare(s_desktopName, Qt::CaseInsensitive) == 0;
}

PackageMetadata readPackageMetadata(const QString &directory)
{
    const QStringList entries = QDir(directory).entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::NoSort);
    QStringList names;
    for (const QString &entry : entries) {
        if (isMetadataFileName(entry)) {
            names.append(entry);
        }
    }
    return readPackageMetadata(directory, names);
}

PackageMetadata readPackageMetadata(const QString &directory, QStringList names)
{
    const QString dir = withTrailingSlash(directory);
    return readMetadataFiles(names, dir, QDir(directory).dirName(),
        [&dir](const QString &name, QByteArray *data) { return readMetadataFile(dir + name, dir, data); });
}

PackageMetadata readPackageMetadata(
    const QString &shownDirectory, const QString &directoryName, const QList<QPair<QString, QByteArray>> &files)
{
    QStringList names;
    for (const auto &file : files) {
        names.append(file.first);
    }
    const QString shown = withTrailingSlash(shownDirectory);
    return readMetadataFiles(names, shown, directoryName, [&files](const QString &name, QByteArray *data) {
        for (const auto &file : files) {
            if (file.first == name) {
                *data = file.second;
                return data->size() > maxMetadataFileSize() ? ReadResult::TooLarge : ReadResult::Read;
            }
        }
        return ReadResult::Absent;
    });
}
} // namespace Trove

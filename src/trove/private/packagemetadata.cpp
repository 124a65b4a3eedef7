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

// The record of a metadata file, or the Failure (Invalid) of one that holds
// none, with the parser's words.
Result<VPluginMetaData> parseMetadata(const QString &path, const QByteArray &data, const QString &name)
{
    // The installer's definitions of the desktop keys that hold lists, for
    // every reader alike: the same file gives the same record everywhere.
    if (isDesktopFile(path)) {
        const VPluginMetaData metaData = VPluginMetaData::fromDesktopData(
            data, path, { QStringLiteral(":/vservicetypes5/trove-generic.desktop") });
        if (!metaData.isValid()) {
            return Failure { PackageMetadata::Invalid, QStringLiteral("no [Desktop Entry] group"), name };
        }
        return metaData;
    }
    QString error;
    const VPluginMetaData metaData = VPluginMetaData::fromJsonData(data, path, &error);
    if (!metaData.isValid()) {
        return Failure { PackageMetadata::Invalid, error, name };
    }
    return metaData;
}

// The one rule over the metadata files names, however they are read: read()
// gives a file's bytes. dir, with its trailing '/', names the files in the
// records; directoryName is the name the package's directory has (or will have).
Result<PackageMetadata> readMetadataFiles(QStringList names, const QString &dir, const QString &directoryName,
    const std::function<ReadResult(const QString &name, QByteArray *data)> &read)
{
    sortMetadataFileNames(names);

    QByteArray data;
    int first = 0;
    for (; first < names.size(); ++first) {
        const ReadResult got = read(names.at(first), &data);
        if (got == ReadResult::TooLarge) {
            return Failure { PackageMetadata::TooLarge, QString(), names.at(first) };
        }
        if (got == ReadResult::Read) {
            break;
        }
    }
    if (first == names.size()) {
        return Failure { PackageMetadata::Missing, QString(), QString() };
    }
    const Result<VPluginMetaData> parsed = parseMetadata(dir + names.at(first), data, names.at(first));
    if (!parsed) {
        return parsed.failure();
    }
    PackageMetadata result;
    result.files = names.mid(first);
    result.metadata = parsed.value();
    if (hasCaseConflict(names)) {
        result.conflict = PackageMetadata::CaseConflict;
        return result;
    }
    // Both files name the package: they must name the same one, or it would be
    // installed under one identifier and found under the other.
    for (int i = first + 1; i < names.size(); ++i) {
        QByteArray otherData;
        if (read(names.at(i), &otherData) != ReadResult::Read) {
            continue;
        }
        // The other file only counts with a record: its parser's words are
        // no one's concern while the first file's record stands.
        const Result<VPluginMetaData> other = parseMetadata(dir + names.at(i), otherData, names.at(i));
        if (other && other->pluginId() != result.metadata.pluginId()) {
            result.conflict = PackageMetadata::IdConflict;
            result.otherId = other->pluginId();
            // An installed package in conflict keeps the identifier of its
            // directory, so that it can still be found and removed by it.
            if (other->pluginId() == directoryName) {
                result.otherId = result.metadata.pluginId();
                result.metadata = other.value();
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

Result<PackageMetadata> readPackageMetadata(const QString &directory)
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

Result<PackageMetadata> readPackageMetadata(const QString &directory, QStringList names)
{
    const QString dir = withTrailingSlash(directory);
    return readMetadataFiles(names, dir, QDir(directory).dirName(),
        [&dir](const QString &name, QByteArray *data) { return readMetadataFile(dir + name, dir, data); });
}

Result<PackageMetadata> readPackageMetadata(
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

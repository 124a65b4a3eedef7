#include "packagelocation_p.h"

#include "packagearchive_p.h"
#include "packagemetadata_p.h"
#include "packageresource_p.h"
#include "packagetypes_p.h"
#include "trove_debug_p.h"

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

namespace Trove
{
namespace
{
std::unique_ptr<VArchive> openPackageArchive(const QString &archiveFile)
{
    std::unique_ptr<VArchive> archive = packageArchiveReader(archiveFile, QMimeDatabase().mimeTypeForFile(archiveFile));
    if (!archive) {
        qCWarning(TROVE_LOG) << "Not a package directory or archive:" << archiveFile;
        return nullptr;
    }
    if (!archive->open(QIODevice::ReadOnly)) {
        qCWarning(TROVE_LOG) << "Could not open package archive" << archiveFile << archive->errorString();
        return nullptr;
    }
    return archive;
}

QSharedPointer<QTemporaryDir> extractionDirectory(const QString &archiveFile)
{
    auto tempDir = QSharedPointer<QTemporaryDir>::create(QDir::tempPath() + QLatin1String("/trove-package-XXXXXX"));
    if (!tempDir->isValid()) {
        qCWarning(TROVE_LOG) << "Could not create a directory to extract" << archiveFile << tempDir->errorString();
        return {};
    }
    return tempDir;
}

bool extract(const VArchiveDirectory *directory, const QString &target, bool recursive, const VArchive &archive)
{
    if (!directory || !directory->copyTo(target, recursive)) {
        qCWarning(TROVE_LOG) << "Could not extract package archive" << archive.fileName() << archive.errorString();
        return false;
    }
    return true;
}

PackageLocation extractPackage(const QString &archiveFile)
{
    const std::unique_ptr<VArchive> archive = openPackageArchive(archiveFile);
    const QSharedPointer<QTemporaryDir> tempDir = archive ? extractionDirectory(archiveFile) : nullptr;
    if (!tempDir || !extract(archive->directory(), tempDir->path(), true, *archive))
        return {};

    PackageLocation location;
    location.extraction = tempDir;
    location.path = withTrailingSlash(tempDir->path()) + packageFolder(archive->directory());
    location.directory = location.path;
    return location;
}

// A metadata file that is a link may lead into the package's sub-directories.
bool hasLinkedMetadata(const VArchiveDirectory *package)
{
    const QStringList names = package->entries();
    return std::any_of(names.cbegin(), names.cend(), [package](const QString &name) {
        return isMetadataFileName(name) && !package->entry(name)->symLinkTarget().isEmpty();
    });
}
} // namespace

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

VPluginMetaData readArchiveMetadata(const QString &archiveFile)
{
    const std::unique_ptr<VArchive> archive = openPackageArchive(archiveFile);
    const QSharedPointer<QTemporaryDir> tempDir = archive ? extractionDirectory(archiveFile) : nullptr;
    if (!tempDir)
        return VPluginMetaData();
    // The pass that writes the files at the top of the archive also reads its
    // tree; only a package in a single top folder takes a second pass, for
    // the files of that folder. A compressed tar is read whole on each pass.
    const VArchiveDirectory *root = archive->directory();
    if (!extract(root, tempDir->path(), false, *archive))
        return VPluginMetaData();
    const QString folder = packageFolder(root);
    const auto *package
        = folder.isEmpty() ? root : static_cast<const VArchiveDirectory *>(root->entry(folder.chopped(1)));
    if (hasLinkedMetadata(package)) {
        const PackageLocation location = extractPackage(archiveFile);
        return location.directory.isEmpty() ? VPluginMetaData() : readPackageMetadata(location.directory).metadata;
    }
    const QString directory = withTrailingSlash(tempDir->path()) + folder;
    if (!folder.isEmpty() && !extract(package, directory, false, *archive))
        return VPluginMetaData();
    return readPackageMetadata(directory).metadata;
}

PackageLocation locatePackage(const QString &target, const QString &defaultPackageRoot)
{
    if (target.isEmpty())
        return {};

    const QFileInfo info(target);
    QString found;
    if (info.isDir()) {
        found = QDir::cleanPath(info.absoluteFilePath());
    } else if (info.isFile()) {
        return extractPackage(info.absoluteFilePath());
    } else if (QDir::isRelativePath(target) && isPackageDirectoryName(target)) {
        const QStringList roots = QDir::isRelativePath(defaultPackageRoot)
            ? QStandardPaths::locateAll(
                QStandardPaths::GenericDataLocation, defaultPackageRoot, QStandardPaths::LocateDirectory)
            : QStringList { defaultPackageRoot };
        for (const QString &root : roots) {
            const QFileInfo candidate(QDir(root).filePath(target));
            if (candidate.isDir()) {
                found = QDir::cleanPath(candidate.absoluteFilePath());
                break;
            }
        }
    }
    if (found.isEmpty())
        return {};

    PackageLocation location;
    location.path = withTrailingSlash(found);
    location.directory = location.path;
    const QString rccFile = location.path + QLatin1String("contents.rcc");
    if (QFileInfo(rccFile).isFile() && QFileInfo(location.path + QLatin1String("metadata.json")).isFile()) {
        location.resource = mapResource(rccFile, found);
        if (location.resource)
            location.path = location.resource->packagePath();
    }
    return location;
}
} // namespace Trove

/*
 * Turns a path, a plug-in identifier or an archive into a PackageLocation. What is on disk decides
 * the way taken: a directory is used in place, a file goes to extractPackage(), and other names
 * are sought below the package roots. The result shares ownership of the extracted copy or the
 * mapped resource, so its path stays readable as long as a copy of it is held. An empty path means
 * that nothing was found.
 */
#include "packagelocation_p.h"

#include "filepath_p.h"
#include "packagearchive_p.h"
#include "packagefilesystem_p.h"
#include "packageresource_p.h"
#include "packagetypes_p.h"
#include "trove_debug_p.h"
#include <trove/datalocations.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryDir>

#include <memory>

namespace Trove
{
namespace
{
// Each failure is logged and gives an empty location, which callers see as not found.
PackageLocation extractPackage(const QString &archiveFile)
{
    const std::unique_ptr<VArchive> archive
        = openPackageArchive(archiveFile, QMimeDatabase().mimeTypeForFile(archiveFile));
    if (!archive) {
        qCWarning(TROVE_LOG) << "Not a package directory or archive:" << archiveFile;
        return {};
    }
    if (!archive->isOpen()) {
        qCWarning(TROVE_LOG) << "Could not open package archive" << archiveFile << archive->errorString();
        return {};
    }
    // The directory is removed with its last owner, so a failed extraction leaves nothing behind
    // when this function returns.
    auto tempDir
        = QSharedPointer<QTemporaryDir>::create(joinPath({ QDir::tempPath(), QStringLiteral("trove-package-XXXXXX") }));
    if (!tempDir->isValid()) {
        qCWarning(TROVE_LOG) << "Could not create a directory to extract" << archiveFile << tempDir->errorString();
        return {};
    }
    const Result<QString> extracted = extractArchivedPackage(*archive, tempDir->path(), archiveFile, QDir::tempPath());
    if (!extracted) {
        qCWarning(TROVE_LOG).noquote() << extracted.reason();
        return {};
    }

    PackageLocation location;
    // Without this share the directory would be removed on return, and the path would lead
    // nowhere.
    location.extraction = tempDir;
    location.path = extracted.value();
    location.directory = location.path;
    return location;
}
} // namespace

PackageLocation locatePackage(const QString &target, const QString &defaultPackageRoot)
{
    if (target.isEmpty())
        return {};

    const QFileInfo info(target);
    QString found;
    // A relative target is tried against the working directory first, so an entry there wins over
    // an installed package of that name.
    if (info.isDir()) {
        found = QDir::cleanPath(info.absoluteFilePath());
    } else if (info.isFile()) {
        return extractPackage(info.absoluteFilePath());
    } else if (QDir::isRelativePath(target) && isPackageDirectoryName(target)) {
        QStringList roots { defaultPackageRoot };
        // With the locations /a and /b, the relative root "x" becomes /a/x and /b/x, in that
        // order.
        if (QDir::isRelativePath(defaultPackageRoot)) {
            roots.clear();
            const QStringList locations = dataLocations();
            for (const QString &location : locations)
                roots.append(joinPath({ location, defaultPackageRoot }));
        }
        // The first root with a match wins, even if it holds only an interrupted update and a
        // later root has the whole package.
        for (const QString &root : roots) {
            const QFileInfo candidate(joinPath({ root, target }));
            if (candidate.isDir()) {
                found = QDir::cleanPath(candidate.absoluteFilePath());
                break;
            }
            // The old version of an update killed halfway is still the one installed.
            const QString interrupted = interruptedUpdateOf(root, target);
            if (!interrupted.isEmpty()) {
                found = QDir::cleanPath(QFileInfo(interrupted).absoluteFilePath());
                break;
            }
        }
    }
    if (found.isEmpty())
        return {};

    PackageLocation location;
    location.path = withTrailingSlash(found);
    location.directory = location.path;
    const QString rccFile = packageResourceFile(location.path);
    if (!rccFile.isEmpty()) {
        location.resource = mapResource(rccFile, found);
        // Only the path moves into the resource; directory stays the one on disk. If the mapping
        // fails, the package is read from that directory.
        if (location.resource)
            location.path = location.resource->packagePath();
    }
    return location;
}
} // namespace Trove

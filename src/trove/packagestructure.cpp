/*
 * Gives package types their default behaviour: the two hooks do nothing, and each operation
 * creates a PackageJob for the package, requests the work on it and returns that job to the
 * caller.
 */
#include "packagestructure.h"

#include "package.h"
#include "packagejob.h"
#include "private/filepath_p.h"
#include "private/packagetypes_p.h"

#include <vcoreaddons/vpluginmetadata.h>

namespace Trove
{

PackageStructure::PackageStructure(QObject *parent, const QVariantList &args)
    : QObject(parent)
    , d(nullptr)
{
    Q_UNUSED(args)
}

PackageStructure::~PackageStructure() = default;

void PackageStructure::initPackage(Package *package)
{
    Q_UNUSED(package)
}

void PackageStructure::pathChanged(Package *package)
{
    Q_UNUSED(package)
}

VJob *PackageStructure::install(Package *package, const QString &archivePath, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    job->install(archivePath, packageRoot);
    return job;
}

VJob *PackageStructure::update(Package *package, const QString &archivePath, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    job->update(archivePath, packageRoot);
    return job;
}

VJob *PackageStructure::replace(Package *package, const QString &archivePath, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    job->replace(archivePath, packageRoot);
    return job;
}

VJob *PackageStructure::uninstall(Package *package, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    // The package must not be null here, and its metadata must still name the installed package,
    // since the identifier alone picks the directory to remove.
    const QString pluginId = package->metadata().pluginId();
    // With the root "/p", "org.example.hello" gives "/p/org.example.hello"; ".." is refused before
    // joining, as "/p/.." would name the root's parent.
    job->uninstall(isPackageDirectoryName(pluginId) ? joinPath({ packageRoot, pluginId }) : QString());
    return job;
}

} // namespace Trove

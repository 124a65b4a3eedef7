#include "packagestructure.h"

#include "package.h"
#include "packagejob.h"
#include "private/packagetypes_p.h"

#include <vcoreaddons/vpluginmetadata.h>

namespace Trove
{
/*!
    \class Trove::PackageStructure
    \brief The layout of one package type.

    A Package asks its structure for its definitions when it is created
    (initPackage()) and tells it about every new location (pathChanged()).
    The base class defines nothing: a package over a bare structure has no
    definitions, which is what probing or hashing an arbitrary directory needs.

    install(), update() and uninstall() hand back a new job with the operation
    already requested; the job has no parent and its result arrives through the
    event loop.
*/

/*!
    Constructs a structure. \a args are the arguments a plug-in factory passes
    to a structure plug-in (its metadata as a variant map); the base class
    ignores them.
*/
PackageStructure::PackageStructure(QObject *parent, const QVariantList &args)
    : QObject(parent)
    , d(nullptr)
{
    Q_UNUSED(args)
}

PackageStructure::~PackageStructure() = default;

/*!
    Called once by Package's constructor; overrides add the package's
    definitions and settings. The base class does nothing.
*/
void PackageStructure::initPackage(Package *package)
{
    Q_UNUSED(package)
}

/*!
    Called by Package::setPath() once the new path and metadata are stored;
    overrides may adapt the definitions to them. The base class does nothing.
*/
void PackageStructure::pathChanged(Package *package)
{
    Q_UNUSED(package)
}

/*!
    Installs the package directory or archive \a archivePath into
    \a packageRoot and returns the job; \a package is re-bound to the installed
    directory before the job's result arrives.
*/
VJob *PackageStructure::install(Package *package, const QString &archivePath, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    job->install(archivePath, packageRoot);
    return job;
}

/*!
    As install(), replacing an older installed version of the package.
*/
VJob *PackageStructure::update(Package *package, const QString &archivePath, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    job->update(archivePath, packageRoot);
    return job;
}

/*!
    Removes the installed directory of \a package from \a packageRoot: the
    root, "/" and the package's plug-in identifier, joined as they are. A
    package without an identifier, or with one that would lead out of the
    root ("..", or a name holding '/'), asks the job to remove an empty path,
    which fails, rather than the package root or anything outside it.
*/
VJob *PackageStructure::uninstall(Package *package, const QString &packageRoot)
{
    auto *job = new PackageJob(package, nullptr);
    const QString pluginId = package->metadata().pluginId();
    job->uninstall(isPackageDirectoryName(pluginId) ? packageRoot + QLatin1Char('/') + pluginId : QString());
    return job;
}

} // namespace Trove

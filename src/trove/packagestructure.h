#pragma once

#include <trove/trove_export.h>

#include <QObject>
#include <QVariantList>

class VJob;

namespace Trove
{
class Package;
class PackageStructurePrivate;

/**
 * The layout of one package type.
 *
 * A Package asks its structure for its definitions when it is created
 * (initPackage()) and tells it about every new location (pathChanged()). The
 * base class defines nothing: a package over a bare structure has no
 * definitions, which is what probing or hashing an arbitrary directory
 * needs. A structure plug-in derives from it and is made by a VPluginFactory.
 *
 * install(), update() and uninstall() hand back a new PackageJob with the
 * operation already requested; the job has no parent and its result arrives
 * through the event loop. A structure may override them to do more around
 * the job.
 */
class TROVE_EXPORT PackageStructure : public QObject
{
    Q_OBJECT
public:
    /**
     * A structure. args are the arguments a plug-in factory passes to a
     * structure plug-in (its metadata as a variant map); the base class
     * ignores them.
     */
    explicit PackageStructure(QObject *parent = nullptr, const QVariantList &args = QVariantList());
    ~PackageStructure() override;

    /**
     * Called once by Package's constructor; overrides add the package's
     * definitions and settings. The base class does nothing.
     */
    virtual void initPackage(Package *package);
    /**
     * Called by Package::setPath() once the new path and metadata are stored;
     * overrides may adapt the definitions to them. The base class does nothing.
     */
    virtual void pathChanged(Package *package);

    /**
     * Installs the package directory or archive archivePath (a path) into
     * packageRoot (a directory) and returns the job (see
     * PackageJob::install()); package is re-bound to the installed directory
     * before the job's result arrives.
     */
    virtual VJob *install(Package *package, const QString &archivePath, const QString &packageRoot);
    /** As install(), replacing an older installed version of the package (see PackageJob::update()). */
    virtual VJob *update(Package *package, const QString &archivePath, const QString &packageRoot);
    /**
     * Puts the package directory or archive archivePath in the place of the
     * installed package of the same identifier in packageRoot, whatever the
     * versions and package types of the two (PackageJob::replace()), and
     * returns the job; package is re-bound to the installed directory before
     * the job's result arrives. An upgrade by trovetool goes through here, so
     * that a structure that overrides it is asked as for install().
     */
    virtual VJob *replace(Package *package, const QString &archivePath, const QString &packageRoot);
    /**
     * Removes the installed directory of package from packageRoot: the root,
     * '/' and the package's plug-in identifier. A package without an
     * identifier, or with one that would lead out of the root ("..", or a name
     * holding '/'), asks the job to remove an empty path, which fails, rather
     * than the package root or anything outside it.
     */
    virtual VJob *uninstall(Package *package, const QString &packageRoot);

private:
    Q_DISABLE_COPY(PackageStructure)
    PackageStructurePrivate *d;
};

} // namespace Trove

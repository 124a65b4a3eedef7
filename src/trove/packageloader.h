#pragma once

#include <trove/package.h>
#include <trove/trove_export.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QList>
#include <QString>

#include <functional>

namespace Trove
{
class PackageLoaderPrivate;
class PackageStructure;

/**
 * Creates package structures by type and packages by type and path, and
 * lists what is installed.
 *
 * "Trove/Generic" and "Trove/GenericQML" are built in; every other type is
 * served by a structure plug-in below "trove/packagestructure" of the plug-in
 * path (or a static one), found by the type it declares. The loader keeps
 * every structure it creates or is given and deletes them when it is
 * destroyed; the default loader lives until the process ends. Not
 * thread-safe: use the loader from one thread.
 *
 * An application may derive its own loader to produce some packages itself
 * (internalLoadPackage()) and make it current with setPackageLoader().
 */
class TROVE_EXPORT PackageLoader
{
public:
    /** The current loader, creating the default one on first use. */
    static PackageLoader *self();
    /**
     * Makes loader the current loader, unless one is current already (also
     * the default one that an earlier self() created): call it before
     * anything calls self(). The loader stays owned by the caller, who must
     * keep it alive while it is current.
     */
    static void setPackageLoader(PackageLoader *loader);

    /**
     * A package of type packageFormat (a type such as "Trove/Generic"), bound
     * to packagePath (a package directory, an archive or a plug-in identifier,
     * see Package::setPath()) when that is not empty. A derived loader is
     * asked first (internalLoadPackage()); the default loader never asks. An
     * empty or unknown type gives a package without a structure, which is
     * never valid.
     */
    Package loadPackage(const QString &packageFormat, const QString &packagePath = QString());

    /**
     * The metadata of every package of type packageFormat (any type when
     * empty) installed below packageRoot, in the order found. A relative root,
     * and the type's default package root used for an empty one, is sought in
     * every generic data location, the user's own first; a plug-in identifier
     * found in several is listed once, from the first. A package whose
     * metadata declares no type is listed for every type whose root holds it.
     * Only metadata files are read.
     *
     * Results are kept for 20 seconds after the first listing of the process
     * and are not kept after that; every successful install, update or
     * removal drops them.
     */
    QList<VPluginMetaData> listPackages(const QString &packageFormat, const QString &packageRoot = QString());
    /**
     * The records of listPackages() that filter accepts, in their order; all of
     * them when filter is empty.
     */
    QList<VPluginMetaData> findPackages(const QString &packageFormat, const QString &packageRoot = QString(),
        std::function<bool(const VPluginMetaData &)> filter = std::function<bool(const VPluginMetaData &)>());

    /**
     * The plug-in identifiers of the packages that listPackages() lists for the
     * same arguments, in its order, without a record per package: for a caller
     * that needs only the identifiers, to which the records of 100,000 packages
     * would cost over a hundred megabytes. Read from the listing's cache where
     * it holds the listing; never stored there.
     */
    QStringList listPackageIds(const QString &packageFormat, const QString &packageRoot = QString());

    /**
     * The metadata of the package directory or archive path (a path, not an
     * identifier), read by the installer's rule (see Package::metadata()); an
     * archive's is read without extracting it, following a metadata link
     * through the archive's tree. Invalid when path holds no metadata file that
     * could be read. Records of two metadata files that conflict are still
     * returned, as the listing lists such an installed package.
     */
    static VPluginMetaData readMetadata(const QString &path);

    /**
     * The package types that metadata declares, in order: a non-empty
     * top-level "TroveStructure" value is the one type; otherwise the
     * "ServiceTypes" of its "VPlugin" object are the types, except that a
     * record that names only "Trove/PackageStructure" (a structure plug-in)
     * declares the type spelled by its identifier. A record without either key,
     * read from an older desktop-style file, counts as declaring its
     * identifier when that looks like a type (holds a '/').
     */
    static QStringList packageTypes(const VPluginMetaData &metadata);

    /**
     * The metadata of the structure plug-in that serves packageFormat, or an
     * invalid record when none does (the built-in types have none). The
     * plug-in file named after the type ("Lumen/Applet" gives
     * "trove/packagestructure/lumen_applet") is tried first; it is taken only
     * if it declares the type. Otherwise every structure plug-in, statically
     * registered ones included, is searched. No plug-in is loaded.
     */
    static VPluginMetaData structureMetaData(const QString &packageFormat);

    /**
     * The structure of packageFormat, or null (with a warning on the "trove"
     * logging category) when no structure serves it. Structures are created
     * once and kept by the loader; a type that failed is looked up again on
     * the next request.
     */
    PackageStructure *loadPackageStructure(const QString &packageFormat);
    /**
     * Registers structure for packageFormat in place of any earlier one (which
     * is not deleted); the loader owns it from now on. A null structure takes
     * the registered one out of use, so that the type is loaded afresh.
     */
    void addKnownPackageStructure(const QString &packageFormat, PackageStructure *structure);

protected:
    /** A loader with no structures yet; a derived loader calls it. */
    PackageLoader();
    /** Deletes every structure the loader holds. */
    virtual ~PackageLoader();

    /**
     * A derived loader's own way of producing a package of type name; a
     * package with a structure takes the place of the standard lookup. The
     * base version returns a package without a structure.
     */
    virtual Package internalLoadPackage(const QString &name);

private:
    Q_DISABLE_COPY(PackageLoader)
    friend void invalidatePackageListingCache();
    friend QString structureType(const PackageStructure *structure);
    PackageLoaderPrivate *const d;
};

} // namespace Trove

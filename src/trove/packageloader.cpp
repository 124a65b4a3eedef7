/*
 * Finds installed packages and turns a package type into the structure that describes it. Listings
 * go from a type and root to a list of directories, walk these for metadata, and drop repeated
 * identifiers and records of other types. Structures come from a per-loader table, then from the
 * two built-in classes, then from a plug-in, and whatever is found joins the table for the next
 * call. One process-wide loader is shared through self(), and the free functions at the end work
 * on that loader alone. Listing results are kept for a short time after the loader's first
 * listing.
 */
#include "packageloader.h"

#include "datalocations.h"
#include "packagestructure.h"
#include "private/filepath_p.h"
#include "private/genericpackage_p.h"
#include "private/packagearchive_p.h"
#include "private/packageloader_p.h"
#include "private/packagemetadata_p.h"
#include "private/packagetypes_p.h"
#include "private/packagewalk_p.h"
#include "private/trove_debug_p.h"

#include <vcoreaddons/vpluginfactory.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace Trove
{
namespace
{
// Set once, by whichever comes first: self() or setPackageLoader() with a loader that is not null.
PackageLoader *s_packageTrader = nullptr;
} // namespace

// State of one loader: the table of structures by type and the short-lived listing cache. The
// methods that may load a plug-in structure need the public loader, so searchRoots() is handed it
// as an argument.
class PackageLoaderPrivate
{
public:
    //! A live structure registered for the type, else null.
    PackageStructure *knownStructure(const QString &packageFormat) const;
    //! The built-in structure of the type, newly created and registered, else null.
    PackageStructure *createBuiltInStructure(const QString &packageFormat);
    //! Opens the cache window at the first listing and empties the cache once
    //! the window has passed; false from then on.
    bool useRuntimeCache();
    //! The roots that a listing of packageFormat below packageRoot searches.
    QStringList searchRoots(PackageLoader *loader, const QString &packageFormat, const QString &packageRoot);
    //! Calls take for each record of the listing, in its order.
    void searchPackages(const QString &packageFormat, const QStringList &roots,
        const std::function<void(const VPluginMetaData &)> &take) const;

    // The loader's destructor deletes these. A structure deleted elsewhere reads as null here, so
    // the next lookup of its type makes a new one.
    QHash<QString, QPointer<PackageStructure>> structures;
    // True for the loader that self() creates; loadPackage() then skips internalLoadPackage().
    bool isDefaultLoader = false;
    // In seconds.
    int maxCacheAge = 20;
    // Despite its name a point in time: the second since the epoch of the first listing, or 0
    // before it.
    qint64 pluginCacheAge = 0;
    // Unfiltered results under "format.root". listPackages() fills it and listPackageIds() reads
    // it too, so both must build the key alike.
    QHash<QString, QList<VPluginMetaData>> pluginCache;
};

PackageStructure *PackageLoaderPrivate::knownStructure(const QString &packageFormat) const
{
    return structures.value(packageFormat).data();
}

PackageStructure *PackageLoaderPrivate::createBuiltInStructure(const QString &packageFormat)
{
    PackageStructure *structure = nullptr;
    if (packageFormat == QLatin1String("Trove/Generic"))
        structure = new GenericPackage(nullptr, QVariantList());
    else if (packageFormat == QLatin1String("Trove/GenericQML"))
        structure = new GenericQMLPackage(nullptr, QVariantList());
    if (structure)
        structures.insert(packageFormat, structure);
    return structure;
}

bool PackageLoaderPrivate::useRuntimeCache()
{
    const qint64 now = qRound64(QDateTime::currentMSecsSinceEpoch() / 1000.0);
    // The start is not moved by later listings. With a first listing at second 1000, one at 1020
    // still uses the cache (20 > 20 is false), while one at 1021 empties it and searches the disk.
    if (pluginCacheAge == 0)
        pluginCacheAge = now;
    if (now - pluginCacheAge > maxCacheAge) {
        pluginCache.clear();
        return false;
    }
    return true;
}

// An empty root becomes the structure's default root or, failing that, the type's own name, so
// "Foo/Bar" without a structure is searched as the folder Foo/Bar below each data location. An
// absolute root is searched alone. The order of the data locations is kept because
// searchPackages() lets the earlier root win.
QStringList PackageLoaderPrivate::searchRoots(
    PackageLoader *loader, const QString &packageFormat, const QString &packageRoot)
{
    QString actualRoot = packageRoot;
    if (actualRoot.isEmpty()) {
        PackageStructure *structure = knownStructure(packageFormat);
        if (!structure)
            structure = createBuiltInStructure(packageFormat);
        if (!structure)
            structure = loader->loadPackageStructure(packageFormat);
        if (structure) {
            structures.insert(packageFormat, structure);
            actualRoot = Package(structure).defaultPackageRoot();
        }
        if (actualRoot.isEmpty())
            actualRoot = packageFormat;
    }
    if (!QDir::isRelativePath(actualRoot))
        return { actualRoot };

    QStringList roots;
    const QStringList locations = dataLocations();
    for (const QString &location : locations)
        roots.append(joinPath({ location, actualRoot }));
    return roots;
}

/*
 * Each directory yields at most one record, read as every other reader of a
 * package directory reads it; each plug-in identifier is taken once, from the
 * first root that holds it and, within a root, from the first directory that
 * the walk visits.
 */
void PackageLoaderPrivate::searchPackages(const QString &packageFormat, const QStringList &roots,
    const std::function<void(const VPluginMetaData &)> &take) const
{
    QSet<QString> uniqueIds;
    const auto visit = [&](const QString &directory, const QStringList &metadataNames) {
        // A package whose two metadata files conflict still has a record and is
        // listed, so that it can be found and removed.
        const VPluginMetaData info = readPackageMetadata(directory, metadataNames).valueOr({}).metadata;
        // Directories without a usable record end here, as do identifiers already taken from an
        // earlier directory.
        if (!info.isValid() || uniqueIds.contains(info.pluginId()))
            return;
        const QStringList types = readTroveTypes(info);
        // An empty packageFormat lists all types, and a package that names no type is listed under
        // any format.
        if (packageFormat.isEmpty() || types.isEmpty() || types.contains(packageFormat)) {
            // Marked as seen only once it matches: a package of another type in an earlier root
            // does not hide a matching one with the same identifier in a later root.
            uniqueIds.insert(info.pluginId());
            take(info);
        }
    };
    for (const QString &root : roots)
        walkMetadataDirectories(root, visit);
}

PackageLoader *PackageLoader::self()
{
    if (!s_packageTrader) {
        s_packageTrader = new PackageLoader;
        s_packageTrader->d->isDefaultLoader = true;
    }
    return s_packageTrader;
}

// Has an effect only before a shared loader exists; after the first self() or an earlier
// successful call, the argument is ignored.
void PackageLoader::setPackageLoader(PackageLoader *loader)
{
    if (!s_packageTrader)
        s_packageTrader = loader;
}

PackageLoader::PackageLoader()
    : d(new PackageLoaderPrivate)
{
}

PackageLoader::~PackageLoader()
{
    // A structure registered under two types is deleted once: the first delete turns the other
    // pointer to null, and deleting null does nothing.
    for (const QPointer<PackageStructure> &structure : qAsConst(d->structures))
        delete structure.data();
    delete d;
}

// A loader not made by self() is asked first through internalLoadPackage(), even for an empty
// type; without a valid structure from there, the table, built-ins and plug-ins decide. An empty
// packagePath leaves the package's path unset, and an unknown type gives an empty Package.
Package PackageLoader::loadPackage(const QString &packageFormat, const QString &packagePath)
{
    if (!d->isDefaultLoader) {
        Package package = internalLoadPackage(packageFormat);
        if (package.hasValidStructure()) {
            if (!packagePath.isEmpty())
                package.setPath(packagePath);
            return package;
        }
    }

    if (packageFormat.isEmpty())
        return Package();

    PackageStructure *structure = loadPackageStructure(packageFormat);
    if (!structure)
        return Package();

    Package package(structure);
    if (!packagePath.isEmpty())
        package.setPath(packagePath);
    return package;
}

// Returns null when no plug-in fits or it cannot be created. Failures are not remembered, so the
// next call for the type looks again. The loader keeps ownership of what it returns.
PackageStructure *PackageLoader::loadPackageStructure(const QString &packageFormat)
{
    if (PackageStructure *structure = d->knownStructure(packageFormat))
        return structure;
    if (PackageStructure *structure = d->createBuiltInStructure(packageFormat))
        return structure;

    const VPluginMetaData metaData = structureForTroveType(packageFormat);
    if (!metaData.isValid()) {
        qCWarning(TROVE_LOG) << "Invalid metadata for package structure" << packageFormat;
        return nullptr;
    }

    // The structure gets no parent, so its entry in the table is what leads the destructor to
    // delete it. Its plug-in metadata is passed along as the constructor argument.
    const auto result = VPluginFactory::instantiatePlugin<PackageStructure>(
        metaData, nullptr, { QVariant(metaData.rawData().toVariantMap()) });
    if (!result.plugin) {
        qCWarning(TROVE_LOG) << vi18nd(
            "libtrove5", "Could not load installer for package of type %1. Error reported was: %2")
                                    .subs(packageFormat)
                                    .subs(result.errorString)
                                    .toString();
        return nullptr;
    }
    d->structures.insert(packageFormat, result.plugin);
    return result.plugin;
}

// Hands the structure over to the loader, whose destructor deletes it. Being in the table, it
// takes precedence over a built-in or plug-in structure of the same type.
void PackageLoader::addKnownPackageStructure(const QString &packageFormat, PackageStructure *structure)
{
    d->structures.insert(packageFormat, structure);
}

QList<VPluginMetaData> PackageLoader::listPackages(const QString &packageFormat, const QString &packageRoot)
{
    const bool useRuntimeCache = d->useRuntimeCache();
    const QString cacheKey = QStringLiteral("%1.%2").arg(packageFormat, packageRoot);
    if (useRuntimeCache) {
        const auto cached = d->pluginCache.constFind(cacheKey);
        if (cached != d->pluginCache.cend())
            return *cached;
    }

    QList<VPluginMetaData> found;
    d->searchPackages(packageFormat, d->searchRoots(this, packageFormat, packageRoot),
        [&found](const VPluginMetaData &metaData) { found.append(metaData); });
    // An empty result is stored as well, so a type without packages is not searched for again
    // while the window is open.
    if (useRuntimeCache)
        d->pluginCache.insert(cacheKey, found);
    return found;
}

QList<VPluginMetaData> PackageLoader::findPackages(
    const QString &packageFormat, const QString &packageRoot, std::function<bool(const VPluginMetaData &)> filter)
{
    // A copy of the listing, so erasing from it leaves the cached list complete for other filters.
    // Without a filter the whole listing is returned.
    QList<VPluginMetaData> found = listPackages(packageFormat, packageRoot);
    if (filter)
        found.erase(std::remove_if(found.begin(), found.end(),
                        [&filter](const VPluginMetaData &metaData) { return !filter(metaData); }),
            found.end());
    return found;
}

// Hook for derived loaders. The empty Package has no valid structure, which makes loadPackage() go
// on to its usual lookup.
Package PackageLoader::internalLoadPackage(const QString &name)
{
    Q_UNUSED(name)
    return Package();
}

// Takes the identifiers from a cached listing when there is one. Otherwise it searches without
// filling the cache, since it keeps no full records to store.
QStringList PackageLoader::listPackageIds(const QString &packageFormat, const QString &packageRoot)
{
    QStringList ids;
    if (d->useRuntimeCache()) {
        const auto cached = d->pluginCache.constFind(QStringLiteral("%1.%2").arg(packageFormat, packageRoot));
        if (cached != d->pluginCache.cend()) {
            for (const VPluginMetaData &metaData : *cached)
                ids.append(metaData.pluginId());
            return ids;
        }
    }
    d->searchPackages(packageFormat, d->searchRoots(this, packageFormat, packageRoot),
        [&ids](const VPluginMetaData &metaData) { ids.append(metaData.pluginId()); });
    return ids;
}

// Reads a directory or an archive file, whichever the path is; a missing path or a failed read
// gives invalid metadata.
VPluginMetaData PackageLoader::readMetadata(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return readPackageMetadata(path).valueOr({}).metadata;
    if (info.isFile())
        return readArchiveMetadata(path).valueOr({}).metadata;
    return VPluginMetaData();
}

QStringList PackageLoader::packageTypes(const VPluginMetaData &metadata)
{
    return readTroveTypes(metadata);
}

VPluginMetaData PackageLoader::structureMetaData(const QString &packageFormat)
{
    return structureForTroveType(packageFormat);
}

// Reverse lookup through the shared loader's table, without creating a loader when there is none.
// The null check matters: a null argument would equal the entry of a deleted structure and return
// its type.
QString structureType(const PackageStructure *structure)
{
    if (!structure || !s_packageTrader)
        return QString();
    const auto &structures = s_packageTrader->d->structures;
    for (auto it = structures.cbegin(); it != structures.cend(); ++it) {
        if (it.value() == structure)
            return it.key();
    }
    return QString();
}

// Makes the next listing search the disk again. The time window is left as it is, so results are
// cached anew only if it is still open.
void invalidatePackageListingCache()
{
    if (s_packageTrader)
        s_packageTrader->d->pluginCache.clear();
}

} // namespace Trove

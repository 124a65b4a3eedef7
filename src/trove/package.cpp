/*
 * Resolves symbolic keys to files and directories below a package's root, and passes installing,
 * updating and removing packages on to jobs. A structure is given the package at construction, and
 * again whenever setPath() has located a new root; the definitions added through the package say
 * which relative paths a key stands for. Lookups combine root, contents prefix, definition path
 * and file name, and test the disk at call time, so nothing found is cached. Unless external paths
 * are allowed, a result must also lie inside the root once links are resolved. Only filePath()
 * goes on to the fallback packages.
 */
#include "package.h"

#include "datalocations.h"
#include "packagedefinition.h"
#include "packagejob.h"
#include "packagestructure.h"
#include "private/filepath_p.h"
#include "private/packagedigest_p.h"
#include "private/packagelocation_p.h"
#include "private/packagemetadata_p.h"
#include "private/packagetypes_p.h"
#include "private/trove_debug_p.h"

#include <vcoreaddons/vpluginmetadata.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QTemporaryDir>

#include <functional>
#include <optional>

namespace Trove
{
namespace
{
// What one key stands for: several alternative paths, but a single kind, name and MIME type list
// shared by them.
struct ContentStructure
{
    // Relative to each contents prefix, in the order they were added, which is also the order in
    // which they are tried.
    QStringList paths;
    QString name;
    // Empty means that the package's default MIME types apply.
    QStringList mimeTypes;
    bool directory = false;
};

PackageStructure *plainStructure()
{
    // Serves install, update and uninstall of a package without a structure,
    // which still get a job. Never deleted: jobs may refer to it until exit.
    static PackageStructure *structure = new PackageStructure(nullptr, QVariantList());
    return structure;
}
} // namespace

// The data behind a Package. path, directory, canonicalPath, metadata, extraction and resource
// describe one location and are replaced together by setPath(); changing one alone would make
// lookups and the inside check disagree.
class PackagePrivate : public QSharedData
{
public:
    QString localFilePath(const QByteArray &key, const QString &file) const;
    bool isInside(const QFileInfo &info) const;

    // Becomes null by itself when the structure is destroyed; the package then stops being valid,
    // and its jobs come from plainStructure().
    QPointer<PackageStructure> structure;
    // Empty when no package was located; starts with ':' for a package in Qt resources.
    QString path;
    //! The directory on disk that holds the package: path, or the directory of
    //! its resource file.
    QString directory;
    //! path() with symbolic links resolved and a trailing '/': what "inside the package" means.
    QString canonicalPath;
    VPluginMetaData metadata;
    QMap<QByteArray, ContentStructure> contents;
    //! Keys marked required, defined yet or not: a structure may require an
    //! entry that only its callers define.
    QSet<QByteArray> requiredKeys;
    // Tried in order, an earlier prefix winning over a later one. An empty list means that entries
    // lie directly below path.
    QStringList contentsPrefixPaths { QStringLiteral("contents/") };
    QStringList defaultMimeTypes;
    QString defaultPackageRoot;
    bool allowExternalPaths = false;
    // Held by value, so later changes made to the package it was copied from are not seen here.
    std::optional<Package> fallback;
    //! The extracted copy of an archive; removed with the last data that uses it.
    QSharedPointer<QTemporaryDir> extraction;
    QSharedPointer<ResourceMapping> resource;
};

// The trailing slashes make this a comparison of whole path components: for a package in /p/foo,
// "/p/foobar/" does not start with "/p/foo/", while the package directory itself does count as
// inside. Callers must have checked that path is not empty, since every string starts with an
// empty canonicalPath.
bool PackagePrivate::isInside(const QFileInfo &info) const
{
    // Resources hold no symbolic links; their paths only need cleaning.
    if (path.startsWith(QLatin1Char(':')))
        return withTrailingSlash(QDir::cleanPath(info.absoluteFilePath())).startsWith(canonicalPath);
    const QString canonical = info.canonicalFilePath();
    // The canonical path is empty for a file that does not exist, a dangling link included; such a
    // file is not inside.
    return !canonical.isEmpty() && withTrailingSlash(canonical).startsWith(canonicalPath);
}

// Returns the first candidate that passes all checks. Prefixes form the outer loop: with prefixes
// "a/" and "b/" and paths "x" and "y", the order is a/x, a/y, b/x, b/y. The result is the joined
// path, with symbolic links left unresolved.
QString PackagePrivate::localFilePath(const QByteArray &key, const QString &file) const
{
    const auto it = contents.constFind(key);
    if (path.isEmpty() || it == contents.cend())
        return QString();

    // One empty prefix keeps the loop running once when no prefixes are set.
    const QStringList prefixes = contentsPrefixPaths.isEmpty() ? QStringList { QString() } : contentsPrefixPaths;
    for (const QString &prefix : prefixes) {
        for (const QString &entryPath : it->paths) {
            const QString candidate = joinPath({ path, prefix, entryPath, file });
            const QFileInfo info(candidate);
            if (!info.exists())
                continue;
            // Without a file name the entry itself must be of its kind: a file
            // definition never resolves to a directory, nor the other way round.
            if (file.isEmpty() && info.isDir() != it->directory)
                continue;
            // A candidate that leaves the package through ".." or a link is only skipped; a later
            // one may still match.
            if (!allowExternalPaths && !isInside(info))
                continue;
            return candidate;
        }
    }
    return QString();
}

Package::Package(PackageStructure *structure)
    : d(new PackagePrivate)
{
    d->structure = structure;
    // The structure receives this package while it is being constructed, so d and its structure
    // have to be in place first.
    if (structure)
        structure->initPackage(this);
}

Package::Package(const Package &other) = default;

Package::~Package()
{
    // Sent while d still exists, as members are destroyed after this body. Each copy announces its
    // own address, and a receiver reached through a queued connection may use that pointer only
    // for comparison, because the object is gone by then.
    Q_EMIT PackageDeletionNotifier::self()->packageDeleted(this);
}

Package &Package::operator=(const Package &other) = default;

bool Package::hasValidStructure() const
{
    return !d->structure.isNull();
}

bool Package::isValid() const
{
    if (!hasValidStructure() || d->path.isEmpty() || !QFileInfo(d->path).isDir())
        return false;
    // Only defined keys are checked, so a required key without a definition does not make the
    // package invalid. The lookup is the local one: a fallback package cannot stand in for a
    // missing required entry.
    for (auto it = d->contents.cbegin(); it != d->contents.cend(); ++it) {
        if (d->requiredKeys.contains(it.key()) && d->localFilePath(it.key(), QString()).isEmpty())
            return false;
    }
    return true;
}

QString Package::path() const
{
    return d->path;
}

void Package::setPath(const QString &path)
{
    // The default root is read here only, so it has to be set before the path; changing it later
    // does not move a package already located.
    const PackageLocation location = locatePackage(path, d->defaultPackageRoot);
    d->path = location.path;
    if (location.path.isEmpty() || location.path.startsWith(QLatin1Char(':')))
        d->canonicalPath = location.path;
    else
        d->canonicalPath = withTrailingSlash(QFileInfo(location.path).canonicalFilePath());
    d->directory = location.directory;
    // Metadata that cannot be read becomes empty metadata, and the path stays set.
    d->metadata = location.directory.isEmpty() ? VPluginMetaData()
                                               : readPackageMetadata(location.directory).valueOr({}).metadata;
    // Replacing the pointer gives up this data's hold on an earlier archive's extracted copy, so
    // paths returned from it may stop existing.
    d->extraction = location.extraction;
    d->resource = location.resource;
    // Comes last so that the structure sees the new path and metadata together.
    if (d->structure)
        d->structure->pathChanged(this);
}

VPluginMetaData Package::metadata() const
{
    return d->metadata;
}

// Searches this package, then its fallback, then the fallback's own fallback, each with its own
// definitions and prefixes.
QString Package::filePath(const QByteArray &key, const QString &filename) const
{
    QStringList visited;
    for (const Package *package = this; package; package = package->d->fallback ? &*package->d->fallback : nullptr) {
        const QString packagePath = package->d->path;
        // A root is searched once, with the definitions of the first package in the chain that has
        // it. Continuing still steps to the next fallback.
        if (packagePath.isEmpty() || visited.contains(packagePath))
            continue;
        visited.append(packagePath);
        const QString found = package->d->localFilePath(key, filename);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

// Unlike localFilePath(), which stops at the first match, this merges the files of all prefixes
// and paths of the key. Subdirectories are not entered, and fallback packages are not consulted.
QStringList Package::entryList(const QByteArray &key) const
{
    const auto it = d->contents.constFind(key);
    if (d->path.isEmpty() || it == d->contents.cend() || !it->directory)
        return {};

    QStringList names;
    const QStringList prefixes = d->contentsPrefixPaths.isEmpty() ? QStringList { QString() } : d->contentsPrefixPaths;
    for (const QString &prefix : prefixes) {
        for (const QString &entryPath : it->paths) {
            const QDir dir(joinPath({ d->path, prefix, entryPath }));
            if (!dir.exists() || (!d->allowExternalPaths && !d->isInside(QFileInfo(dir.path()))))
                continue;
            const QFileInfoList entries = dir.entryInfoList(QDir::Files);
            for (const QFileInfo &entry : entries) {
                // The directory being inside is not enough: a file in it may be a link that leads
                // out of the package.
                if (d->allowExternalPaths || d->isInside(entry))
                    names.append(entry.fileName());
            }
        }
    }
    names.sort();
    // Two directories may hold the same file name; it is listed once, and filePath() resolves it
    // to the first in search order.
    names.removeDuplicates();
    return names;
}

// Calling this again for a key adds an alternative path and replaces the name. If the key was a
// file definition, its paths are dropped, because one entry cannot mix kinds.
void Package::addDirectoryDefinition(const QByteArray &key, const QString &path, const QString &name)
{
    ContentStructure &entry = d->contents[key];
    if (!entry.directory)
        entry.paths.clear();
    entry.directory = true;
    entry.name = name;
    if (!entry.paths.contains(path))
        entry.paths.append(path);
}

// The counterpart of addDirectoryDefinition(): "ui/main.qml" and then "code/main.js" under one key
// are tried in that order, while paths from a directory definition are discarded.
void Package::addFileDefinition(const QByteArray &key, const QString &path, const QString &name)
{
    ContentStructure &entry = d->contents[key];
    if (entry.directory)
        entry.paths.clear();
    entry.directory = false;
    entry.name = name;
    if (!entry.paths.contains(path))
        entry.paths.append(path);
}

void Package::addDefinitions(const QList<PackageDefinition> &definitions)
{
    for (const PackageDefinition &definition : definitions) {
        if (definition.kind == PackageDefinition::Directory)
            addDirectoryDefinition(definition.key, definition.path, definition.name);
        else
            addFileDefinition(definition.key, definition.path, definition.name);
        // Must follow the definition, as setMimeTypes() ignores unknown keys.
        if (!definition.mimeTypes.isEmpty())
            setMimeTypes(definition.key, definition.mimeTypes);
        // Only ever sets the mark; a definition that is not required leaves an earlier mark in
        // place.
        if (definition.requirement == PackageDefinition::Required)
            setRequired(definition.key, true);
    }
}

void Package::removeDefinition(const QByteArray &key)
{
    // The required mark stays in requiredKeys, so defining the key again makes it required again.
    d->contents.remove(key);
}

QString Package::name(const QByteArray &key) const
{
    return d->contents.value(key).name;
}

void Package::setRequired(const QByteArray &key, bool required)
{
    if (required)
        d->requiredKeys.insert(key);
    else
        d->requiredKeys.remove(key);
}

bool Package::isRequired(const QByteArray &key) const
{
    return d->contents.contains(key) && d->requiredKeys.contains(key);
}

void Package::setMimeTypes(const QByteArray &key, const QStringList &mimeTypes)
{
    const auto it = d->contents.find(key);
    // A key has to be defined first; for an unknown one the call does nothing.
    if (it != d->contents.end())
        it->mimeTypes = mimeTypes;
}

QStringList Package::mimeTypes(const QByteArray &key) const
{
    const auto it = d->contents.constFind(key);
    // An unknown key gives an empty list; the defaults apply only to defined keys without types of
    // their own.
    if (it == d->contents.cend())
        return {};
    return it->mimeTypes.isEmpty() ? d->defaultMimeTypes : it->mimeTypes;
}

void Package::setDefaultMimeTypes(const QStringList &mimeTypes)
{
    d->defaultMimeTypes = mimeTypes;
}

void Package::setContentsPrefixPaths(const QStringList &prefixPaths)
{
    d->contentsPrefixPaths = prefixPaths;
}

QStringList Package::contentsPrefixPaths() const
{
    return d->contentsPrefixPaths;
}

void Package::setDefaultPackageRoot(const QString &packageRoot)
{
    d->defaultPackageRoot = packageRoot;
}

QString Package::defaultPackageRoot() const
{
    return d->defaultPackageRoot;
}

void Package::setAllowExternalPaths(bool allow)
{
    d->allowExternalPaths = allow;
}

bool Package::allowExternalPaths() const
{
    return d->allowExternalPaths;
}

namespace
{
// Keys come out in ascending order, since QMap iterates sorted. A key that is marked required but
// not defined is not visited, so the required lists leave it out.
QList<QByteArray> keysWhere(const QMap<QByteArray, ContentStructure> &contents,
    const std::function<bool(const QByteArray &, const ContentStructure &)> &accept)
{
    QList<QByteArray> keys;
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        if (accept(it.key(), it.value()))
            keys.append(it.key());
    }
    return keys;
}
} // namespace

QList<QByteArray> Package::files() const
{
    return keysWhere(d->contents, [](const QByteArray &, const ContentStructure &entry) { return !entry.directory; });
}

QList<QByteArray> Package::directories() const
{
    return keysWhere(d->contents, [](const QByteArray &, const ContentStructure &entry) { return entry.directory; });
}

QList<QByteArray> Package::requiredFiles() const
{
    return keysWhere(d->contents, [this](const QByteArray &key, const ContentStructure &entry) {
        return !entry.directory && d->requiredKeys.contains(key);
    });
}

QList<QByteArray> Package::requiredDirectories() const
{
    return keysWhere(d->contents, [this](const QByteArray &key, const ContentStructure &entry) {
        return entry.directory && d->requiredKeys.contains(key);
    });
}

void Package::setFallbackPackage(const Package &package)
{
    // Copy before d detaches: with package == *this, the copy must hold the
    // old data, or the data would hold itself as its own fallback.
    const Package fallback = package;
    d->fallback = fallback;
}

Package Package::fallbackPackage() const
{
    return d->fallback ? *d->fallback : Package();
}

// The input of the digest is defined where it is declared, in package.h.
QByteArray Package::cryptographicHash(QCryptographicHash::Algorithm algorithm) const
{
    // An empty result means either an invalid package or a failed digest; only the latter is
    // logged.
    if (!isValid())
        return QByteArray();
    const Result<QByteArray> digest = packageDigest(d->directory, algorithm);
    if (!digest) {
        qCWarning(TROVE_LOG).noquote() << digest.reason();
        return QByteArray();
    }
    return digest.value();
}

namespace
{
// An empty package root means the type's root in the user's own data location;
// without one, the job fails rather than install below "/".
QString installRoot(const QString &packageRoot, const QString &defaultPackageRoot)
{
    if (!packageRoot.isEmpty())
        return packageRoot;
    const QString dataLocation = userDataLocation();
    if (dataLocation.isEmpty())
        return QString();
    // With data location /home/u/.local/share, a default root "demo/packages" gives
    // /home/u/.local/share/demo/packages, while "/opt/demo" is used as it is.
    return QDir::isAbsolutePath(defaultPackageRoot) ? joinPath({ defaultPackageRoot })
                                                    : joinPath({ dataLocation, defaultPackageRoot });
}
} // namespace

// Null when the package never had a structure or when it has since been destroyed.
PackageStructure *structureOf(const Package &package)
{
    return package.d->structure.data();
}

VJob *Package::install(const QString &sourcePackage, const QString &packageRoot)
{
    PackageStructure *structure = d->structure ? d->structure.data() : plainStructure();
    return structure->install(this, sourcePackage, installRoot(packageRoot, d->defaultPackageRoot));
}

VJob *Package::update(const QString &sourcePackage, const QString &packageRoot)
{
    PackageStructure *structure = d->structure ? d->structure.data() : plainStructure();
    return structure->update(this, sourcePackage, installRoot(packageRoot, d->defaultPackageRoot));
}

VJob *Package::replace(const QString &sourcePackage, const QString &packageRoot)
{
    PackageStructure *structure = d->structure ? d->structure.data() : plainStructure();
    return structure->replace(this, sourcePackage, installRoot(packageRoot, d->defaultPackageRoot));
}

// Points this package at the directory to be removed before the job is made, so the caller's
// object loses its earlier path and metadata.
VJob *Package::uninstall(const QString &packageName, const QString &packageRoot)
{
    const QString root = installRoot(packageRoot, d->defaultPackageRoot);
    setPath(isPackageDirectoryName(packageName) ? joinPath({ root, packageName }) : QString());
    // The job removes the directory of the metadata's identifier: for a
    // directory that claims another one, that would be another package.
    if (metadata().pluginId() != packageName)
        setPath(QString());
    PackageStructure *structure = d->structure ? d->structure.data() : plainStructure();
    return structure->uninstall(this, root);
}

// Makes the job directly instead of through the structure, and does not call setPath() as
// uninstall() does.
VJob *Package::rollback(const QString &packageName, const QString &packageRoot)
{
    const QString root = installRoot(packageRoot, d->defaultPackageRoot);
    auto *job = new PackageJob(this, nullptr);
    // A name that is no plug-in identifier names no package: the job fails.
    job->rollback(isPackageDirectoryName(packageName) ? QDir(root).filePath(packageName) : QString());
    return job;
}

PackageDeletionNotifier::PackageDeletionNotifier()
{
    // A job in another thread hears of deletions through a queued connection.
    qRegisterMetaType<Package *>();
}

PackageDeletionNotifier *PackageDeletionNotifier::self()
{
    // Never deleted: packages may be destroyed during static destruction.
    static PackageDeletionNotifier *notifier = new PackageDeletionNotifier;
    return notifier;
}

} // namespace Trove

/*
 * Settles, for one run of the tool, which package root, package type and metadata apply, working
 * from the parsed options and the members packageFile, packageRoot and pluginTypes. Locating a
 * package combines the last two: the type picks the package structure, the root becomes its
 * default root. Metadata is read straight from an archive or directory where possible, and
 * otherwise through a located package. The methods here only read those members, so they must be
 * filled in beforehand.
 */
#include "packagetool_p.h"

#include "options.h"
#include "output.h"

#include <trove/packageloader.h>
#include <trove/private/packagearchive_p.h>
#include <trove/private/packagemetadata_p.h>
#include <trove/private/packagetypes_p.h>

#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace Trove
{
QString genericType()
{
    return QStringLiteral("Trove/Generic");
}

void PackageToolPrivate::coutput(const QString &msg)
{
    Output::line(msg);
}

void PackageToolPrivate::cerror(const QString &msg)
{
    Output::errorLine(msg);
}

// The root follows from the options and from the type's default package root
// alone, whatever the command works on.
std::optional<QString> PackageToolPrivate::findPackageRoot() const
{
    return findPackageRoot(packageRoot);
}

// No value means conflicting options, already reported here; an empty string means that --global
// found no existing directory. Callers must tell the two apart.
std::optional<QString> PackageToolPrivate::findPackageRoot(const QString &typeRoot) const
{
    // Index generation may combine both options; the explicit root then wins, as it is tested
    // first.
    if (parser->isSet(Options::packageRoot()) && parser->isSet(Options::global())
        && !parser->isSet(Options::generateIndex())) {
        qWarning() << i18ndc(TROVE_TRANSLATION_DOMAIN,
            "The user entered conflicting options packageroot and global, this is the error message "
            "telling the user he can use only one",
            "The packageroot and global options conflict with each other, please select only one.");
        return std::nullopt;
    }

    if (parser->isSet(Options::packageRoot()))
        return parser->value(Options::packageRoot());

    if (parser->isSet(Options::global())) {
        // From the user's own location to the system-wide ones: the last is the most global.
        const QStringList roots
            = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, typeRoot, QStandardPaths::LocateDirectory);
        return roots.isEmpty() ? QString() : roots.last();
    }

    // Unlike the global lookup, this path is built without checking that it exists.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + typeRoot;
}

// The generic type wins wherever it appears in the list: with types A and Trove/Generic the result
// is Trove/Generic, not A.
QString PackageToolPrivate::lookupType() const
{
    if (pluginTypes.isEmpty() || pluginTypes.contains(genericType()))
        return genericType();
    return pluginTypes.first();
}

Package PackageToolPrivate::locatePackage(const QString &pluginName) const
{
    Package located = PackageLoader::self()->loadPackage(lookupType());
    located.setDefaultPackageRoot(packageRoot);
    located.setPath(QFile::exists(packageFile) ? packageFile : pluginName);
    return located;
}

VPluginMetaData PackageToolPrivate::locateMetadata(const QString &pluginName) const
{
    // Binding a package to an archive would extract all of it.
    if (QFileInfo(packageFile).isFile())
        return readArchiveMetadata(packageFile).metadata;
    return locatePackage(pluginName).metadata();
}

VPluginMetaData packageMetadataAt(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return readPackageMetadata(path).metadata;
    if (info.isFile())
        return readArchiveMetadata(path).metadata;
    return VPluginMetaData();
}

// Empty both for unreadable metadata and for metadata that declares no type. The single service
// type takes precedence over the type list, of which only the first entry counts.
QString declaredType(const QString &packageFile)
{
    const VPluginMetaData metadata = packageMetadataAt(packageFile);
    if (!metadata.isValid())
        return QString();
    const QString serviceType = metadata.value(QStringLiteral("X-Lumen-ServiceType"));
    if (!serviceType.isEmpty())
        return serviceType;
    const QStringList types = readTroveTypes(metadata);
    return types.isEmpty() ? QString() : types.first();
}

// Only asks the running event loop to end: control returns to the caller, and a call made before
// the loop starts has no effect.
void PackageToolPrivate::finish(int status)
{
    QCoreApplication::exit(status);
}
} // namespace Trove

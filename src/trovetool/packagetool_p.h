#pragma once

#include <trove/package.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace Trove
{
//! What a command leaves for the run: its exit status, or none while the job
//! it started runs; the job's result then ends the run through finish().
using CommandStatus = std::optional<int>;

//! A package type that the tool can install, with the package root (relative
//! to the data directories) where its packages go by default.
struct PackageTypeRow
{
    QString type;
    //! The type as the tables show it: built-in types are translated.
    QString label;
    QString root;
    //! The structure plug-in's file; empty for a built-in type.
    QString pluginFile;
};

//! The package types that the tool can install.
struct KnownPackageTypes
{
    QList<PackageTypeRow> builtIn;
    //! One row per type that structure plug-ins provide, in type order; of two
    //! plug-ins for one type, the one found later.
    QList<PackageTypeRow> provided;
    //! Whether any structure plug-in was found, one that provides no type included.
    bool pluginsFound = false;

    QList<PackageTypeRow> all() const { return builtIn + provided; }
};

/**
 * The state of one run of trovetool, which the dispatch prepares and the
 * commands read: the package argument, the package type and root, and the
 * installer package through which jobs are started.
 */
class PackageToolPrivate
{
public:
    QString packageRoot;
    //! The package argument resolved to a file system path.
    QString packageFile;
    //! The package argument as given (for an upgrade, resolved).
    QString package;
    QStringList pluginTypes;
    Package installer;
    VPluginMetaData metadata;
    QCommandLineParser *parser = nullptr;

    //! The packages installed for types below path (empty: the loader's
    //! default search), each plug-in id once, in the order found.
    QList<VPluginMetaData> installedPackages(const QStringList &types, const QString &path) const;
    //! The plug-in ids of installedPackages(), found without keeping their records.
    QStringList packages(const QStringList &types, const QString &path) const;
    KnownPackageTypes knownTypes() const;
    void listTypes();
    void renderTypeTable(const QMap<QString, QString> &plugins);
    void coutput(const QString &msg);
    void cerror(const QString &msg);

    //! The package root for list, remove, upgrade and install; none when the
    //! options conflict (after the warning that says so).
    std::optional<QString> findPackageRoot() const;
    //! As findPackageRoot(), for a type whose default package root is typeRoot.
    std::optional<QString> findPackageRoot(const QString &typeRoot) const;
    //! The type whose packages show and AppStream describe.
    QString lookupType() const;
    //! The package that show and AppStream describe: the directory given, or
    //! the installed package of that plug-in id below the type's own root.
    Package locatePackage(const QString &pluginName) const;
    //! The metadata of what locatePackage() finds; an archive's is read
    //! without extracting it.
    VPluginMetaData locateMetadata(const QString &pluginName) const;

    //! Ends the run with status once the event loop is back in control.
    void finish(int status);
};

QString genericType();

//! The metadata of the package directory or archive at path, an archive's
//! read without extracting it; invalid when there is none.
VPluginMetaData packageMetadataAt(const QString &path);

//! The package type that the package directory or archive at path declares:
//! the legacy service type key first, then the first type of its metadata.
QString declaredType(const QString &path);
} // namespace Trove

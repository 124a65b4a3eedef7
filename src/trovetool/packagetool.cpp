#include "packagetool.h"

#include "options.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>
#include <trove/private/packagetypes_p.h>
#include <trove/private/trove_debug_p.h>
#include <trove_config.h>

#include <vcoreaddons/vaboutlicense.h>
#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonValue>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QXmlStreamAttributes>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace Trove
{
namespace
{
QString genericType()
{
    return QStringLiteral("Trove/Generic");
}

// Kept for the life of the process so that text written without a flush (the
// raw error channel, the AppStream document) still reaches the terminal when
// the process ends through exit(): the streams flush when they are destroyed.
QTextStream &standardOutput()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &standardError()
{
    static QTextStream stream(stderr);
    return stream;
}

// The type tables bypass the text streams and go out in the local 8-bit
// encoding; flushing every line keeps them in order with the streamed lines.
void writeTableLine(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

std::filesystem::path toFileSystemPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Copies a directory tree with its links as links; an existing target
// directory receives the contents.
bool copyTree(const QString &source, const QString &target)
{
    std::error_code error;
    std::filesystem::copy(toFileSystemPath(source), toFileSystemPath(target),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    return !error;
}

// The package type that a package directory or archive declares: the legacy
// service type key first, then the first type of its metadata.
QString declaredType(PackageStructure *structure, const QString &packageFile)
{
    Package package(structure);
    package.setPath(packageFile);
    const VPluginMetaData metadata = package.metadata();
    if (!package.isValid() || !metadata.isValid())
        return QString();
    const QString serviceType = metadata.value(QStringLiteral("X-Lumen-ServiceType"));
    if (!serviceType.isEmpty())
        return serviceType;
    const QStringList types = readTroveTypes(metadata);
    return types.isEmpty() ? QString() : types.first();
}
} // namespace

class PackageToolPrivate
{
public:
    QString packageRoot;
    QString packageFile;
    QString package;
    QStringList pluginTypes;
    Package installer;
    VPluginMetaData metadata;
    QCommandLineParser *parser = nullptr;
    //! During an upgrade: a copy of the installed version, put back when the new one fails to install.
    std::unique_ptr<QTemporaryDir> upgradeBackup;
    //! The installed directory that upgradeBackup was copied from.
    QString upgradedDirectory;

    QStringList packages(const QStringList &types, const QString &path) const;
    void listTypes();
    void renderTypeTable(const QMap<QString, QString> &plugins);
    void coutput(const QString &msg);
    void cerror(const QString &msg);

    void hash(PackageStructure *structure, const QString &path);
    bool mayGuessType() const;
    QString lookupType() const;
    Package locatePackage(const QString &pluginName) const;
    QString requestedName() const;
    QString pluginNameToRemove();
    bool backUpInstalledVersion();
    QString backupCopy() const;
    void restoreInstalledVersion();
};

QStringList PackageToolPrivate::packages(const QStringList &types, const QString &path) const
{
    QStringList result;
    for (const QString &type : types) {
        const QList<VPluginMetaData> installed = PackageLoader::self()->listPackages(type, path);
        for (const VPluginMetaData &metaData : installed) {
            const QString pluginId = metaData.pluginId();
            if (!result.contains(pluginId))
                result.append(pluginId);
        }
    }
    return result;
}

void PackageToolPrivate::listTypes()
{
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Package types that are installable with this tool:"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Built in:"));

    QMap<QString, QString> builtIns;
    builtIns.insert(i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/Generic"), QStringLiteral("trove/packages/"));
    builtIns.insert(i18nd(TROVE_TRANSLATION_DOMAIN, "Trove/GenericQML"), QStringLiteral("trove/genericqml/"));
    renderTypeTable(builtIns);

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("trove/packagestructure"));
    if (plugins.isEmpty())
        return;

    writeTableLine(QStringLiteral("\n"));
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Provided by plugins:"));

    QMap<QString, QString> provided;
    for (const VPluginMetaData &info : plugins) {
        const QStringList types = readTroveTypes(info);
        if (types.isEmpty())
            continue;
        const Package typePackage = PackageLoader::self()->loadPackage(types.first());
        provided.insert(types.first(), typePackage.defaultPackageRoot());
    }
    renderTypeTable(provided);
}

void PackageToolPrivate::renderTypeTable(const QMap<QString, QString> &plugins)
{
    const QString nameHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Trove Structure Name");
    const QString pathHeader = i18nd(TROVE_TRANSLATION_DOMAIN, "Path");

    int nameWidth = nameHeader.length();
    int pathWidth = pathHeader.length();
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it) {
        nameWidth = std::max(nameWidth, it.key().length());
        pathWidth = std::max(pathWidth, it.value().length());
    }

    // Two spaces after each column, padding included, so that every column
    // starts at the same position on every line.
    const auto line = [nameWidth, pathWidth](const QString &name, const QString &path) {
        return name + QString(nameWidth - name.length() + 2, QLatin1Char(' ')) + path
            + QString(pathWidth - path.length() + 2, QLatin1Char(' ')) + QLatin1Char('\n');
    };

    writeTableLine(line(nameHeader, pathHeader));
    writeTableLine(line(QString(nameWidth, QLatin1Char('-')), QString(pathWidth, QLatin1Char('-'))));
    for (auto it = plugins.cbegin(); it != plugins.cend(); ++it)
        writeTableLine(line(it.key(), it.value()));
}

void PackageToolPrivate::coutput(const QString &msg)
{
    standardOutput() << msg << QLatin1Char('\n');
    standardOutput().flush();
}

void PackageToolPrivate::cerror(const QString &msg)
{
    standardError() << msg << QLatin1Char('\n');
    standardError().flush();
}

void PackageToolPrivate::hash(PackageStructure *structure, const QString &path)
{
    Package hashed(structure);
    hashed.setPath(path);
    const QString digest = QString::fromLocal8Bit(hashed.cryptographicHash(QCryptographicHash::Sha1));
    if (digest.isEmpty()) {
        coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Failed to generate a Package hash for %1", path));
        QCoreApplication::exit(9);
        return;
    }
    coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "SHA1 hash for Package at %1: '%2'", hashed.path(), digest));
    QCoreApplication::exit(0);
}

// An explicit type is kept, except "wallpaper" (in any letter case, or its
// translation), which names a family of types rather than one.
bool PackageToolPrivate::mayGuessType() const
{
    if (packageFile.isEmpty())
        return false;
    if (!parser->isSet(Options::type()))
        return true;
    const QString given = parser->value(Options::type());
    return given.compare(i18ndc(TROVE_TRANSLATION_DOMAIN, "package type", "wallpaper"), Qt::CaseInsensitive) == 0
        || given.compare(QLatin1String("wallpaper"), Qt::CaseInsensitive) == 0;
}

QString PackageToolPrivate::lookupType() const
{
    if (pluginTypes.isEmpty() || pluginTypes.contains(genericType()))
        return genericType();
    return pluginTypes.first();
}

// The package the show and AppStream commands describe: the directory given,
// or the installed package of that plug-in id below the type's own root.
Package PackageToolPrivate::locatePackage(const QString &pluginName) const
{
    Package located = PackageLoader::self()->loadPackage(lookupType());
    located.setDefaultPackageRoot(packageRoot);
    located.setPath(QFile::exists(packageFile) ? packageFile : pluginName);
    return located;
}

// What the user asked to remove or upgrade, as typed; an empty argument names
// the directory it stands for, the current one.
QString PackageToolPrivate::requestedName() const
{
    const QString given = parser->value(parser->isSet(Options::remove()) ? Options::remove() : Options::upgrade());
    return given.isEmpty() ? packageFile : given;
}

// Points the installer at the package that the remove or upgrade argument
// names and returns that package's plug-in id: the argument's own id when it
// holds a package, else the id of the installed package it names.
QString PackageToolPrivate::pluginNameToRemove()
{
    QString pkgPath;
    for (const QString &type : qAsConst(pluginTypes)) {
        Package typed = PackageLoader::self()->loadPackage(type);
        typed.setPath(package);
        if (typed.isValid()) {
            pkgPath = typed.path();
            if (pkgPath.isEmpty() && !packageFile.isEmpty())
                pkgPath = packageFile;
        }
    }
    if (pkgPath.isEmpty())
        pkgPath = package;

    if (parser->isSet(Options::upgrade()))
        installer.setPath(package);
    installer.setDefaultPackageRoot(packageRoot);
    installer.setPath(pkgPath);

    if (!parser->isSet(Options::type())) {
        const QStringList declared = readTroveTypes(installer.metadata());
        for (const QString &type : declared) {
            if (!pluginTypes.contains(type))
                pluginTypes.append(type);
        }
    }

    QString pluginName;
    if (installer.isValid()) {
        metadata = installer.metadata();
        pluginName = metadata.isValid() ? metadata.pluginId() : package;
    }
    if (QFile::exists(packageFile)) {
        installer.setPath(packageFile);
        if (installer.isValid() && installer.metadata().isValid())
            pluginName = installer.metadata().pluginId();
    }
    return pluginName;
}

// Keeps a copy of the installed directory that the uninstall job is about to
// remove. Where there is none the job fails by itself and nothing needs keeping.
bool PackageToolPrivate::backUpInstalledVersion()
{
    const QString installedId = installer.metadata().pluginId();
    upgradedDirectory = packageRoot + QLatin1Char('/') + installedId;
    if (installedId.isEmpty() || !QFileInfo(upgradedDirectory).isDir())
        return true;

    upgradeBackup = std::make_unique<QTemporaryDir>();
    return upgradeBackup->isValid() && copyTree(upgradedDirectory, backupCopy());
}

// A directory of its own inside the temporary one, which only its owner may
// enter: the copy keeps the installed directory's permissions for the restore.
QString PackageToolPrivate::backupCopy() const
{
    return upgradeBackup->path() + QStringLiteral("/package");
}

void PackageToolPrivate::restoreInstalledVersion()
{
    // A failed install may have left part of the new version behind.
    std::error_code error;
    std::filesystem::remove_all(toFileSystemPath(upgradedDirectory), error);
    if (error || !copyTree(backupCopy(), upgradedDirectory)) {
        upgradeBackup->setAutoRemove(false);
        cerror(i18nd(TROVE_TRANSLATION_DOMAIN,
            "Error: Could not restore the previous version of %1, a copy of it is kept in %2", upgradedDirectory,
            backupCopy()));
    }
}

PackageTool::PackageTool(int &argc, char **argv, QCommandLineParser *parser)
    : QCoreApplication(argc, argv)
    , d(std::make_unique<PackageToolPrivate>())
{
    d->parser = parser;
    QTimer::singleShot(0, Qt::PreciseTimer, this, &PackageTool::runMain);
}

PackageTool::~PackageTool() = default;

void PackageTool::runMain()
{
    // Serves the hash command and the type guess; no type is known yet.
    PackageStructure structure;

    if (d->parser->isSet(Options::hash())) {
        d->hash(&structure, d->parser->value(Options::hash()));
        return;
    }
    if (d->parser->isSet(Options::listTypes())) {
        d->listTypes();
        exit(0);
        return;
    }

    QString type = d->parser->value(Options::type());
    d->pluginTypes.clear();
    d->installer = Package();

    const QList<QCommandLineOption> packageOptions { Options::remove(), Options::upgrade(), Options::install(),
        Options::show(), Options::appstream() };
    for (const QCommandLineOption &option : packageOptions) {
        if (d->parser->isSet(option)) {
            d->package = d->parser->value(option);
            break;
        }
    }

    if (QDir::isRelativePath(d->package)) {
        d->packageFile = QDir(QDir::currentPath() + QLatin1Char('/') + d->package).absolutePath();
        d->packageFile = QFileInfo(d->packageFile).canonicalFilePath();
        if (d->parser->isSet(Options::upgrade()))
            d->package = d->packageFile;
    } else {
        d->packageFile = d->package;
    }

    if (d->mayGuessType()) {
        const QString guessed = declaredType(&structure, d->packageFile);
        if (!guessed.isEmpty())
            type = guessed;
    }

    if (PackageStructure *typeStructure = PackageLoader::self()->loadPackageStructure(type))
        d->installer = Package(typeStructure);
    if (!d->installer.hasValidStructure())
        qWarning() << "Package type" << type << "not found";

    d->packageRoot = d->installer.defaultPackageRoot();
    d->pluginTypes.append(type);

    if (d->parser->isSet(Options::show())) {
        showPackageInfo(d->package);
    } else if (d->parser->isSet(Options::appstream())) {
        showAppstreamInfo(d->package);
    } else if (d->parser->isSet(Options::list())) {
        d->packageRoot = findPackageRoot(d->package, d->packageRoot);
        d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Listing service types: %1 in %2",
            d->pluginTypes.join(QStringLiteral(", ")), d->packageRoot));
        listPackages(d->pluginTypes, d->packageRoot);
    } else if (d->parser->isSet(Options::generateIndex()) || d->parser->isSet(Options::removeIndex())) {
        qWarning() << "The indexing feature is removed in Trove 5.82";
        exit(0);
    } else {
        if (!d->installer.isValid())
            d->installer = Package(new PackageStructure(this));
        d->packageRoot = findPackageRoot(d->package, d->packageRoot);

        if (d->parser->isSet(Options::remove()) || d->parser->isSet(Options::upgrade())) {
            removeOrUpgrade();
        } else if (d->parser->isSet(Options::install())) {
            VJob *job = d->installer.install(d->packageFile, d->packageRoot);
            connect(job, &VJob::result, this, &PackageTool::packageInstalled);
        } else {
            qWarning() << i18ndc(TROVE_TRANSLATION_DOMAIN,
                "No option was given, this is the error message telling the user he needs at "
                "least one, do not translate install, remove, upgrade nor list",
                "One of install, remove, upgrade or list is required.");
            exit(6);
        }
    }
}

void PackageTool::removeOrUpgrade()
{
    const QString pluginName = d->pluginNameToRemove();
    // The installed check asks the loader's own search, whatever root was given.
    const QStringList installed = d->packages(d->pluginTypes, QString());
    if (pluginName.isEmpty() || !installed.contains(pluginName)) {
        const QString shownName = pluginName.isEmpty() ? d->requestedName() : pluginName;
        d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Plugin %1 is not installed.", shownName));
        exit(2);
        return;
    }

    d->installer.setPath(pluginName);
    if (d->parser->isSet(Options::upgrade()) && !d->backUpInstalledVersion()) {
        d->cerror(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Uninstallation of %1 failed: %2", d->packageFile,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Could not keep a copy of %1 to restore if the upgrade fails",
                d->upgradedDirectory)));
        exit(7);
        return;
    }
    VJob *job = d->installer.uninstall(pluginName, d->packageRoot);
    connect(job, &VJob::result, this, &PackageTool::packageUninstalled);
}

void PackageTool::packageInstalled(VJob *job)
{
    if (job->error() != 0) {
        d->cerror(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2", d->packageFile, job->errorText()));
        if (d->upgradeBackup)
            d->restoreInstalledVersion();
        exit(4);
        return;
    }
    if (d->parser->isSet(Options::upgrade()))
        d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully upgraded %1", d->packageFile));
    else
        d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully installed %1", d->packageFile));
    exit(0);
}

void PackageTool::packageUninstalled(VJob *job)
{
    if (job->error() != 0) {
        d->cerror(i18nd(
            TROVE_TRANSLATION_DOMAIN, "Error: Uninstallation of %1 failed: %2", d->packageFile, job->errorText()));
        exit(7);
        return;
    }
    if (d->parser->isSet(Options::upgrade())) {
        d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading package from file: %1", d->packageFile));
        VJob *installJob = d->installer.install(d->packageFile, d->packageRoot);
        connect(installJob, &VJob::result, this, &PackageTool::packageInstalled);
        return;
    }
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully uninstalled %1", d->packageFile));
    exit(0);
}

void PackageTool::listPackages(const QStringList &types, const QString &path)
{
    QStringList list = d->packages(types, path);
    list.sort(Qt::CaseSensitive);
    for (const QString &pluginId : qAsConst(list))
        d->coutput(pluginId);
    exit(0);
}

void PackageTool::showPackageInfo(const QString &pluginName)
{
    const Package package = d->locatePackage(pluginName);
    const VPluginMetaData metadata = package.metadata();
    if (!metadata.isValid()) {
        standardError() << i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1\n", pluginName);
        exit(3);
        return;
    }

    const QList<VAboutPerson> authors = metadata.authors();
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Showing info for package: %1", pluginName));
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "      Name : %1", metadata.name()));
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "   Comment : %1", metadata.value(QStringLiteral("Comment"))));
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "    Plugin : %1", metadata.pluginId()));
    d->coutput(
        i18nd(TROVE_TRANSLATION_DOMAIN, "    Author : %1", authors.isEmpty() ? QString() : authors.first().name()));
    d->coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "      Path : %1", package.path()));
    exit(0);
}

/*
 * Writes the element tagName with the value of configField in configObject,
 * then one element with an "xml:lang" attribute per translation of it (keys
 * such as "Name[de]"). Returns false, writing nothing, when configField is
 * absent. Unless canEndWithDot is set, one final '.' is dropped from each text:
 * AppStream names and summaries end without one.
 */
bool translateVPluginToAppstream(const QString &tagName, const QString &configField, const QJsonObject &configObject,
    QXmlStreamWriter &writer, bool canEndWithDot)
{
    const QJsonValue mainValue = configObject.value(configField);
    if (mainValue.isUndefined())
        return false;

    const auto text = [canEndWithDot](const QJsonValue &value) {
        QString string = value.toString();
        if (!canEndWithDot && string.endsWith(QLatin1Char('.')))
            string.chop(1);
        return string;
    };

    writer.writeTextElement(tagName, text(mainValue));

    const QRegularExpression translationKey(
        QStringLiteral("%1\\[(.*)\\]").arg(QRegularExpression::escape(configField)));
    for (auto it = configObject.constBegin(); it != configObject.constEnd(); ++it) {
        const QRegularExpressionMatch match = translationKey.match(it.key());
        if (!match.hasMatch())
            continue;
        writer.writeStartElement(tagName);
        writer.writeAttribute(QStringLiteral("xml:lang"), match.captured(1));
        writer.writeCharacters(text(it.value()));
        writer.writeEndElement();
    }
    return true;
}

void PackageTool::showAppstreamInfo(const QString &pluginName)
{
    VPluginMetaData metadata;
    const QString jsonFile = pluginName + QStringLiteral("/metadata.json");
    const QString desktopFile = pluginName + QStringLiteral("/metadata.desktop");
    if (QFile::exists(jsonFile)) {
        metadata = VPluginMetaData::fromJsonFile(jsonFile);
    } else if (QFile::exists(desktopFile)) {
        metadata = VPluginMetaData::fromDesktopFile(
            desktopFile, { QStringLiteral(":/vservicetypes5/trove-generic.desktop") });
    } else {
        metadata = d->locatePackage(pluginName).metadata();
    }

    if (!metadata.isValid()) {
        standardError() << i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Can't find plugin metadata: %1\n", pluginName);
        std::exit(3);
    }

    const QString parentAppKey = QStringLiteral("X-Velmor-ParentApp");
    QString parentApp = metadata.value(parentAppKey);

    VPluginMetaData packageStructureMetaData;
    const QStringList types = readTroveTypes(metadata);
    if (!types.isEmpty())
        packageStructureMetaData = structureForTroveType(types.first());

    if (parentApp.isEmpty()) {
        parentApp = packageStructureMetaData.value(parentAppKey);
        if (!parentApp.isEmpty()) {
            qCDebug(TROVE_LOG) << "Implicitly specifying X-Velmor-ParentApp by it's parent structure is deprecated "
                                  "and willbe removed in VF6. Either the value should be explicitly set or the "
                                  "default will be used";
        }
    }

    if (metadata.value(QStringLiteral("NoDisplay"), false))
        std::exit(0);

    QXmlStreamAttributes componentAttributes;
    if (!parentApp.isEmpty())
        componentAttributes.append(QStringLiteral("type"), QStringLiteral("addon"));

    QIODevice *device = standardOutput().device();
    std::unique_ptr<QFile> outputFile;
    const QString outputPath = d->parser->value(Options::appstreamOutput());
    if (!outputPath.isEmpty()) {
        outputFile = std::make_unique<QFile>(QUrl::fromUserInput(outputPath).toLocalFile());
        // A path that names no local file (a relative one is taken for a web
        // address) is not handed to open(), which would add a warning of its own.
        if (outputFile->fileName().isEmpty() || !outputFile->open(QIODevice::WriteOnly | QIODevice::Text)) {
            standardError() << QStringLiteral("Failed to open output file for writing.");
            exit(1);
            return;
        }
        device = outputFile.get();
    }

    if (metadata.description().isEmpty()) {
        standardError() << QStringLiteral("Error: description missing, will result in broken appdata field as "
                                          "<summary/> is mandatory at ")
                        << QFileInfo(metadata.metaDataFileName()).absoluteFilePath();
        std::exit(10);
    }

    QXmlStreamWriter writer(device);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("component"));
    writer.writeAttributes(componentAttributes);

    writer.writeTextElement(QStringLiteral("id"), metadata.pluginId());
    if (!parentApp.isEmpty())
        writer.writeTextElement(QStringLiteral("extends"), parentApp);

    const QJsonObject rootObject = metadata.rawData().value(QStringLiteral("VPlugin")).toObject();
    translateVPluginToAppstream(QStringLiteral("name"), QStringLiteral("Name"), rootObject, writer, false);
    translateVPluginToAppstream(QStringLiteral("summary"), QStringLiteral("Description"), rootObject, writer, false);

    const auto writeUrl = [&writer](const QString &type, const QString &url) {
        writer.writeStartElement(QStringLiteral("url"));
        writer.writeAttribute(QStringLiteral("type"), type);
        writer.writeCharacters(url);
        writer.writeEndElement();
    };
    if (!metadata.website().isEmpty())
        writeUrl(QStringLiteral("homepage"), metadata.website());
    if (metadata.pluginId().startsWith(QLatin1String(TROVE_APPSTREAM_ID_PREFIX)))
        writeUrl(QStringLiteral("donation"), QStringLiteral(TROVE_DONATION_URL).arg(metadata.pluginId()));

    const QList<VAboutPerson> authors = metadata.authors();
    if (!authors.isEmpty()) {
        QStringList developers;
        for (const VAboutPerson &author : authors)
            developers.append(QStringLiteral("%1 <%2>").arg(author.name(), author.emailAddress()));
        writer.writeTextElement(QStringLiteral("developer_name"), developers.join(QStringLiteral(", ")));
    }

    if (!metadata.iconName().isEmpty()) {
        writer.writeStartElement(QStringLiteral("icon"));
        writer.writeAttribute(QStringLiteral("type"), QStringLiteral("stock"));
        writer.writeCharacters(metadata.iconName());
        writer.writeEndElement();
    }

    writer.writeTextElement(QStringLiteral("project_license"), VAboutLicense::byKeyword(metadata.license()).spdx());
    writer.writeTextElement(QStringLiteral("metadata_license"), QStringLiteral("CC0-1.0"));

    writer.writeEndElement();
    writer.writeEndDocument();
    exit(0);
}

// The two arguments do not take part: the root follows from the options and
// from the type's default package root alone.
QString PackageTool::findPackageRoot(const QString &pluginName, const QString &prefix)
{
    Q_UNUSED(pluginName)
    Q_UNUSED(prefix)

    if (d->parser->isSet(Options::packageRoot()) && d->parser->isSet(Options::global())
        && !d->parser->isSet(Options::generateIndex())) {
        qWarning() << i18ndc(TROVE_TRANSLATION_DOMAIN,
            "The user entered conflicting options packageroot and global, this is the error message "
            "telling the user he can use only one",
            "The packageroot and global options conflict with each other, please select only one.");
        std::exit(7);
    }

    if (d->parser->isSet(Options::packageRoot()))
        return d->parser->value(Options::packageRoot());

    if (d->parser->isSet(Options::global())) {
        // From the user's own location to the system-wide ones: the last is the most global.
        const QStringList roots = QStandardPaths::locateAll(
            QStandardPaths::GenericDataLocation, d->packageRoot, QStandardPaths::LocateDirectory);
        return roots.isEmpty() ? QString() : roots.last();
    }

    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + d->packageRoot;
}

} // namespace Trove

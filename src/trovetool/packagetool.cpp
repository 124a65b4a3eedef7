#include "packagetool.h"

#include "commands.h"
#include "options.h"
#include "packagetool_p.h"

#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>
#include <trove/private/packagetypes_p.h>

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace Trove
{
namespace
{
// An explicit type is kept, except "wallpaper" (in any letter case, or its
// translation), which names a family of types rather than one.
bool mayGuessType(const PackageToolPrivate &tool)
{
    if (tool.packageFile.isEmpty())
        return false;
    if (!tool.parser->isSet(Options::type()))
        return true;
    const QString given = tool.parser->value(Options::type());
    return given.compare(i18ndc(TROVE_TRANSLATION_DOMAIN, "package type", "wallpaper"), Qt::CaseInsensitive) == 0
        || given.compare(QLatin1String("wallpaper"), Qt::CaseInsensitive) == 0;
}

// The value of the first package option given, in the order that decides it.
QString packageArgument(const QCommandLineParser &parser)
{
    const QList<QCommandLineOption> packageOptions { Options::remove(), Options::upgrade(), Options::install(),
        Options::show(), Options::appstream() };
    for (const QCommandLineOption &option : packageOptions) {
        if (parser.isSet(option))
            return parser.value(option);
    }
    return QString();
}

void resolvePackageArgument(PackageToolPrivate &tool)
{
    tool.package = packageArgument(*tool.parser);
    if (QDir::isRelativePath(tool.package)) {
        tool.packageFile = QDir(QDir::currentPath() + QLatin1Char('/') + tool.package).absolutePath();
        tool.packageFile = QFileInfo(tool.packageFile).canonicalFilePath();
        if (tool.parser->isSet(Options::upgrade()))
            tool.package = tool.packageFile;
    } else {
        tool.packageFile = tool.package;
    }
}

// A type that no structure serves has no package root: without -p the package
// would go into the data location itself, where it can be neither listed nor
// removed.
bool refuseRootlessInstall(PackageToolPrivate &tool)
{
    const QCommandLineParser &parser = *tool.parser;
    if (!tool.packageRoot.isEmpty() || parser.isSet(Options::packageRoot())
        || !(parser.isSet(Options::install()) || parser.isSet(Options::upgrade())) || parser.isSet(Options::remove()))
        return false;
    tool.cerror(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2", tool.packageFile,
        i18nd(TROVE_TRANSLATION_DOMAIN,
            "the package type %1 has no package root; choose a type that --list-types names, or give a package "
            "root with -p",
            tool.pluginTypes.value(0))));
    return true;
}

CommandStatus dispatch(PackageToolPrivate &tool)
{
    const QCommandLineParser &parser = *tool.parser;
    if (parser.isSet(Options::hash()))
        return hashPackage(tool, parser.value(Options::hash()));
    if (parser.isSet(Options::listTypes()))
        return listTypesCommand(tool);
    if (parser.isSet(Options::lint()))
        return lintCommand(tool, parser.value(Options::lint()));
    if (parser.isSet(Options::pack()))
        return packCommand(tool, parser.value(Options::pack()));

    QString type = parser.value(Options::type());
    tool.pluginTypes.clear();
    tool.installer = Package();
    resolvePackageArgument(tool);

    if (mayGuessType(tool)) {
        const QString guessed = declaredType(tool.packageFile);
        if (!guessed.isEmpty())
            type = guessed;
    }

    if (PackageStructure *typeStructure = PackageLoader::self()->loadPackageStructure(type))
        tool.installer = Package(typeStructure);
    if (!tool.installer.hasValidStructure())
        qWarning() << "Package type" << type << "not found";

    tool.packageRoot = tool.installer.defaultPackageRoot();
    tool.pluginTypes.append(type);

    if (parser.isSet(Options::show()))
        return showPackageInfo(tool, tool.package);
    if (parser.isSet(Options::appstream()))
        return showAppstreamInfo(tool, tool.package);
    if (parser.isSet(Options::list()))
        return listCommand(tool);
    if (parser.isSet(Options::generateIndex()) || parser.isSet(Options::removeIndex())) {
        qWarning() << "The indexing feature is removed in Trove 5.82";
        return 0;
    }

    const bool changes
        = parser.isSet(Options::remove()) || parser.isSet(Options::upgrade()) || parser.isSet(Options::install());
    if (!changes) {
        qWarning() << i18ndc(TROVE_TRANSLATION_DOMAIN,
            "No option was given, this is the error message telling the user he needs at "
            "least one, do not translate install, remove, upgrade nor list",
            "One of install, remove, upgrade or list is required.");
        return 6;
    }

    // Jobs need a structure: a type that loads none installs through a bare one.
    if (!tool.installer.isValid()) {
        static PackageStructure plainStructure;
        tool.installer = Package(&plainStructure);
    }
    if (refuseRootlessInstall(tool))
        return 4;
    const std::optional<QString> root = tool.findPackageRoot();
    if (!root)
        return 7;
    tool.packageRoot = *root;
    // Read by every job made from here on.
    if (parser.isSet(Options::noSync()))
        PackageJob::setSyncToDisk(false);
    if (parser.isSet(Options::remove()) || parser.isSet(Options::upgrade()))
        return removeOrUpgradeCommand(tool);
    return installCommand(tool);
}
} // namespace

PackageTool::PackageTool(int &argc, char **argv, QCommandLineParser *parser)
    : QCoreApplication(argc, argv)
    , d(std::make_unique<PackageToolPrivate>())
{
    d->parser = parser;
    QTimer::singleShot(0, Qt::PreciseTimer, this, &PackageTool::runMain);
}

PackageTool::~PackageTool() = default;

int PackageTool::run()
{
    return exec();
}

void PackageTool::runMain()
{
    const CommandStatus status = dispatch(*d);
    if (status)
        d->finish(*status);
}

} // namespace Trove

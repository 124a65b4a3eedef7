#include "genericpackage_p.h"

#include <trove/package.h>

#include <vi18n/vlocalizedstring.h>

namespace Trove
{
namespace
{
const QStringList &imageMimeTypes()
{
    static const QStringList types { QStringLiteral("image/svg+xml"), QStringLiteral("image/png"),
        QStringLiteral("image/jpeg") };
    return types;
}
} // namespace

GenericPackage::GenericPackage(QObject *parent, const QVariantList &args)
    : PackageStructure(parent, args)
{
}

// A generic package may hold anything, so the structure requires nothing of
// its own. Callers that expect a user interface define "mainscript" (at
// "ui/main.qml"); from then on it is the one required entry.
void GenericPackage::initPackage(Package *package)
{
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("trove/packages/"));

    package->addDirectoryDefinition(
        "config", QStringLiteral("config/"), vi18nd("libtrove5", "Configuration Definitions").toString());
    package->addDirectoryDefinition("data", QStringLiteral("data/"), vi18nd("libtrove5", "Data Files").toString());
    package->addDirectoryDefinition("images", QStringLiteral("images/"), vi18nd("libtrove5", "Images").toString());
    package->setMimeTypes("images", imageMimeTypes());
    package->addDirectoryDefinition("theme", QStringLiteral("theme/"), vi18nd("libtrove5", "Themed Images").toString());
    package->setMimeTypes("theme", imageMimeTypes());
    package->addDirectoryDefinition(
        "scripts", QStringLiteral("code/"), vi18nd("libtrove5", "Executable Scripts").toString());
    package->addDirectoryDefinition(
        "translations", QStringLiteral("locale/"), vi18nd("libtrove5", "Translations").toString());
    package->addDirectoryDefinition("ui", QStringLiteral("ui/"), vi18nd("libtrove5", "User Interface").toString());

    package->addFileDefinition(
        "mainconfigui", QStringLiteral("ui/config.ui"), vi18nd("libtrove5", "Main Config UI File").toString());
    package->addFileDefinition(
        "mainconfigxml", QStringLiteral("config/main.xml"), vi18nd("libtrove5", "Configuration XML file").toString());
    package->setRequired("mainscript", true);
}

GenericQMLPackage::GenericQMLPackage(QObject *parent, const QVariantList &args)
    : PackageStructure(parent, args)
{
}

void GenericQMLPackage::initPackage(Package *package)
{
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("trove/genericqml/"));
    package->addDirectoryDefinition("ui", QStringLiteral("ui/"), vi18nd("libtrove5", "User Interface").toString());
    package->addFileDefinition(
        "mainscript", QStringLiteral("ui/main.qml"), vi18nd("libtrove5", "Main Script File").toString());
    package->setRequired("mainscript", true);
}
} // namespace Trove

#include "lumettepackage.h"

#include <trove/package.h>

#include <vcoreaddons/vpluginfactory.h>
#include <vi18n/vlocalizedstring.h>

namespace Trove
{
LumettePackage::LumettePackage(QObject *parent, const QVariantList &args)
    : PackageStructure(parent, args)
{
}

void LumettePackage::initPackage(Package *package)
{
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("lumen/lumettes/"));
    package->addDirectoryDefinition("ui", QStringLiteral("ui/"), vi18nd("libtrove5", "User interface").toString());
    package->addFileDefinition(
        "mainscript", QStringLiteral("ui/main.qml"), vi18nd("libtrove5", "Main Script File").toString());
    package->setRequired("mainscript", true);
    package->addFileDefinition("configmodel", QStringLiteral("config/config.qml"),
        vi18nd("libtrove5", "Configuration UI pages model").toString());
    package->addFileDefinition(
        "mainconfigxml", QStringLiteral("config/main.xml"), vi18nd("libtrove5", "Configuration XML file").toString());
    package->addDirectoryDefinition("images", QStringLiteral("images"), vi18nd("libtrove5", "Images").toString());
    package->setMimeTypes(
        "images", { QStringLiteral("image/svg+xml"), QStringLiteral("image/png"), QStringLiteral("image/jpeg") });
    package->addDirectoryDefinition(
        "scripts", QStringLiteral("code"), vi18nd("libtrove5", "Executable Scripts").toString());
    package->setMimeTypes("scripts", { QStringLiteral("text/plain") });
}
} // namespace Trove

V_PLUGIN_FACTORY_WITH_JSON(
    lumettestructure_plugin_factory, "lumettestructure.json", registerPlugin<Trove::LumettePackage>();)

#include "lumettepackage.moc"

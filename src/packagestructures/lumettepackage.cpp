/*
 * Describes the layout of an applet package as a table of keys, relative paths and translated
 * labels, and exports the class through a plug-in factory.
 */
#include "lumettepackage.h"

#include <trove/package.h>
#include <trove/packagedefinition.h>

#include <vcoreaddons/vpluginfactory.h>
#include <vi18n/vlocalizedstring.h>

namespace Trove
{
LumettePackage::LumettePackage(QObject *parent, const QVariantList &args)
    : PackageStructure(parent, args)
{
}

// Runs the base class's set-up before adding its own root and definitions. Only mainscript is
// marked Required; the empty braces before that flag fill the place where images and scripts list
// their MIME types.
void LumettePackage::initPackage(Package *package)
{
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("lumen/lumettes/"));
    using Definition = PackageDefinition;
    package->addDefinitions({
        { Definition::Directory, "ui", QStringLiteral("ui/"), i18nd("libtrove5", "User interface") },
        { Definition::File, "mainscript", QStringLiteral("ui/main.qml"), i18nd("libtrove5", "Main Script File"), {},
            Definition::Required },
        { Definition::File, "configmodel", QStringLiteral("config/config.qml"),
            i18nd("libtrove5", "Configuration UI pages model") },
        { Definition::File, "mainconfigxml", QStringLiteral("config/main.xml"),
            i18nd("libtrove5", "Configuration XML file") },
        { Definition::Directory, "images", QStringLiteral("images"), i18nd("libtrove5", "Images"),
            { QStringLiteral("image/svg+xml"), QStringLiteral("image/png"), QStringLiteral("image/jpeg") } },
        { Definition::Directory, "scripts", QStringLiteral("code"), i18nd("libtrove5", "Executable Scripts"),
            { QStringLiteral("text/plain") } },
    });
}
} // namespace Trove

V_PLUGIN_FACTORY_WITH_JSON(
    lumettestructure_plugin_factory, "lumettestructure.json", registerPlugin<Trove::LumettePackage>();)

#include "lumettepackage.moc"

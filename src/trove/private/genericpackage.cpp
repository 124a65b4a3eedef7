/*
 * Describes to a Package what two kinds of package may hold. Each initPackage() runs the base
 * class's first, then sets the default root and adds a table of definitions: kind, key, relative
 * path, translated label and, where given, MIME types and a flag. Neither class keeps state of its
 * own, so the whole result lies in the package passed in.
 */
#include "genericpackage_p.h"

#include <trove/package.h>
#include <trove/packagedefinition.h>

#include <vi18n/vlocalizedstring.h>

namespace Trove
{
namespace
{
// One list for both the "images" and the "theme" directory, so that a type added here applies to
// both.
const QStringList &imageMimeTypes()
{
    // Built at the first call and kept, so the reference returned outlives the call.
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
    // The base class goes first, so that the root and definitions set below are applied on top of
    // its own.
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("trove/packages/"));
    using Definition = PackageDefinition;
    package->addDefinitions({
        { Definition::Directory, "config", QStringLiteral("config/"), i18nd("libtrove5", "Configuration Definitions") },
        { Definition::Directory, "data", QStringLiteral("data/"), i18nd("libtrove5", "Data Files") },
        { Definition::Directory, "images", QStringLiteral("images/"), i18nd("libtrove5", "Images"), imageMimeTypes() },
        { Definition::Directory, "theme", QStringLiteral("theme/"), i18nd("libtrove5", "Themed Images"),
            imageMimeTypes() },
        { Definition::Directory, "scripts", QStringLiteral("code/"), i18nd("libtrove5", "Executable Scripts") },
        { Definition::Directory, "translations", QStringLiteral("locale/"), i18nd("libtrove5", "Translations") },
        { Definition::Directory, "ui", QStringLiteral("ui/"), i18nd("libtrove5", "User Interface") },
        { Definition::File, "mainconfigui", QStringLiteral("ui/config.ui"), i18nd("libtrove5", "Main Config UI File") },
        { Definition::File, "mainconfigxml", QStringLiteral("config/main.xml"),
            i18nd("libtrove5", "Configuration XML file") },
    });
    package->setRequired("mainscript", true);
}

GenericQMLPackage::GenericQMLPackage(QObject *parent, const QVariantList &args)
    : PackageStructure(parent, args)
{
}

void GenericQMLPackage::initPackage(Package *package)
{
    // Here "mainscript" is defined and required in one row, so a caller need not define it. The
    // empty braces fill the place of the MIME types, which must be given to reach the flag after
    // them.
    PackageStructure::initPackage(package);
    package->setDefaultPackageRoot(QStringLiteral("trove/genericqml/"));
    using Definition = PackageDefinition;
    package->addDefinitions({
        { Definition::Directory, "ui", QStringLiteral("ui/"), i18nd("libtrove5", "User Interface") },
        { Definition::File, "mainscript", QStringLiteral("ui/main.qml"), i18nd("libtrove5", "Main Script File"), {},
            Definition::Required },
    });
}
} // namespace Trove

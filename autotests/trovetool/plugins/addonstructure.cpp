// A structure plug-in for the tests: packages of "Test/Addon" extend an
// application that the plug-in's metadata names.

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vpluginfactory.h>

class AddonStructure : public Trove::PackageStructure
{
    Q_OBJECT
public:
    AddonStructure(QObject *parent, const QVariantList &args)
        : Trove::PackageStructure(parent, args)
    {
    }

    void initPackage(Trove::Package *package) override
    {
        package->setDefaultPackageRoot(QStringLiteral("test/addons/"));
    }
};

V_PLUGIN_FACTORY_WITH_JSON(addonstructure_factory, "addonstructure.json", registerPlugin<AddonStructure>();)

#include "addonstructure.moc"

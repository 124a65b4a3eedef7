// A structure plug-in for the tests whose packages have no default root.

#include <trove/packagestructure.h>

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(
    rootlessstructure_factory, "rootlessstructure.json", registerPlugin<Trove::PackageStructure>();)

#include "rootlessstructure.moc"

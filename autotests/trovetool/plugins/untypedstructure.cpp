// A structure plug-in for the tests that declares no package type.

#include <trove/packagestructure.h>

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(
    untypedstructure_factory, "untypedstructure.json", registerPlugin<Trove::PackageStructure>();)

#include "untypedstructure.moc"

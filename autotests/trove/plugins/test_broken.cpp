// Declares "Test/Broken" but its factory makes no structure.
#include "teststructures.h"

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(test_broken_factory, "test_broken.json", registerPlugin<NotAStructure>();)

#include "test_broken.moc"

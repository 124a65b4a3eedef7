// Lies at the guessed path of "Test/Wrong" but serves "Test/Other".
#include "teststructures.h"

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(test_wrong_factory, "test_wrong.json", registerPlugin<RootedStructure>();)

#include "test_wrong.moc"

// Installed under the name derived from the type it declares, "Test/Guessed".
#include "teststructures.h"

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(test_guessed_factory, "test_guessed.json", registerPlugin<RootedStructure>();)

#include "test_guessed.moc"

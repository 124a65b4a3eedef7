// A plug-in compiled into the test program with QT_STATICPLUGIN, as a
// program carries a structure plug-in inside it.

#include "testpluginjob.h"

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(vcoreaddonstest_static_plugin_factory, "staticplugin.json", registerPlugin<TestPluginJob>();)

#include "staticplugin.moc"

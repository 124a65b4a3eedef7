// A plug-in file whose factory makes TestPluginJob.

#include "testpluginjob.h"

#include <vcoreaddons/vpluginfactory.h>

V_PLUGIN_FACTORY_WITH_JSON(vcoreaddonstest_plugin_factory, "testplugin.json", registerPlugin<TestPluginJob>();)

#include "testplugin.moc"

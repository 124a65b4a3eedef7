// Registers the static test plug-in during static initialisation, before
// main() runs, as a program that links a structure plug-in does.

#include <vcoreaddons/vpluginmetadata.h>

extern const QStaticPlugin qt_static_plugin_vcoreaddonstest_static_plugin_factory();

class StaticvcoreaddonstestPluginInstance
{
public:
    StaticvcoreaddonstestPluginInstance()
    {
        vRegisterStaticPluginFunction(
            QStringLiteral("vcoreaddonstest"), qt_static_plugin_vcoreaddonstest_static_plugin_factory());
    }
};

static StaticvcoreaddonstestPluginInstance staticvcoreaddonstestInstance;

// Registers the applet structure of a program that links it statically, so
// that the loader finds it without any plug-in file. Built only into the
// object library, with QT_STATICPLUGIN.
#include <vcoreaddons/vpluginmetadata.h>

#include <QtPlugin>

extern const QStaticPlugin qt_static_plugin_lumettestructure_plugin_factory();

class Staticlumettestructure_plugin_factoryPluginInstance
{
public:
    Staticlumettestructure_plugin_factoryPluginInstance()
    {
        vRegisterStaticPluginFunction(
            QStringLiteral("trove/packagestructure"), qt_static_plugin_lumettestructure_plugin_factory());
    }
};

// The one global object with a constructor: it must run during static
// initialisation, before anything asks the loader for the type.
static Staticlumettestructure_plugin_factoryPluginInstance staticlumettestructure_plugin_factoryInstance;

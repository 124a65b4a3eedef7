// A plug-in file whose root object is a plain QObject, not a VPluginFactory.

#include <QObject>
#include <QtPlugin>

class NotAFactory : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.trove.NotAFactory" FILE "notafactory.json")
};

#include "notafactory.moc"

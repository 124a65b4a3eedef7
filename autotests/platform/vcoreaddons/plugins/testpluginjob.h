#pragma once

#include <vcoreaddons/vjob.h>

#include <QVariantList>

// What the test plug-ins make. A VJob because its meta-object lives in
// VCoreAddons, shared by the test and the plug-in files: qobject_cast cannot
// recognise a class whose meta-object each side holds a hidden copy of.
class TestPluginJob : public VJob
{
    Q_OBJECT
public:
    TestPluginJob(QObject *parent, const QVariantList &args)
        : VJob(parent)
    {
        setProperty("args", args);
    }
};

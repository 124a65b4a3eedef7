/*
 * Turns a plug-in's metadata record into its factory object and lets that factory create objects
 * of registered classes. loadFactory() takes the root object from a static plug-in or from
 * QPluginLoader, casts it and stores the record in it. createObject() then searches the
 * registrations in the order in which registerPlugin() added them. Failures travel back as a
 * reason code with a translated and an untranslated text.
 */
#include "vpluginfactory.h"

#include "vcoreaddons_debug.h"

#include <vi18n/vlocalizedstring.h>

#include <QPluginLoader>
#include <QVector>

namespace
{

const char s_translationDomain[] = "vcoreaddons5";

// Fills both texts of a result from one message: translated for the user,
// untranslated for logs. Both fill %1, %2 in a single pass.
template<typename Result>
void setResultError(Result *result, VPluginFactory::ResultErrorReason reason, const char *text, const QString &first,
    const QString &second = QString())
{
    VLocalizedString translated = vi18nd(s_translationDomain, text).subs(first);
    QString untranslated = QString::fromUtf8(text);
    // A null second means the message has one placeholder; an empty but non-null one still fills
    // %2.
    if (second.isNull()) {
        untranslated = untranslated.arg(first);
    } else {
        translated = translated.subs(second);
        untranslated = untranslated.arg(first, second);
    }
    result->errorString = translated.toString();
    result->errorText = untranslated;
    result->errorReason = reason;
}

} // namespace

class VPluginFactoryPrivate
{
public:
    struct Registration
    {
        const QMetaObject *metaObject;
        VPluginFactory::CreateInstanceFunction createInstance;
    };

    QVector<Registration> registrations;
    VPluginMetaData metaData;
};

VPluginFactory::VPluginFactory(QObject *parent)
    : QObject(parent)
    , d(new VPluginFactoryPrivate)
{
}

// Defaulted here because unique_ptr needs the complete private class to delete it.
VPluginFactory::~VPluginFactory() = default;

VPluginFactory::Result<VPluginFactory> VPluginFactory::loadFactory(const VPluginMetaData &data)
{
    Result<VPluginFactory> result;
    if (!data.isValid()) {
        setResultError(&result, INVALID_PLUGIN, "Could not find plugin %1",
            data.pluginId().isEmpty() ? data.fileName() : data.pluginId());
        return result;
    }

    QObject *rootObject = nullptr;
    if (data.isStaticPlugin()) {
        rootObject = data.staticPlugin().instance();
    } else {
        // Destroying the loader does not unload the library, so the root object stays usable after
        // this block.
        QPluginLoader loader(data.fileName());
        rootObject = loader.instance();
        if (!rootObject) {
            setResultError(
                &result, INVALID_PLUGIN, "Could not load plugin from %1: %2", data.fileName(), loader.errorString());
            return result;
        }
    }

    // Also covers a static plug-in that returns a null root object: the cast gives null and the
    // reason is INVALID_FACTORY.
    result.plugin = qobject_cast<VPluginFactory *>(rootObject);
    if (!result.plugin) {
        setResultError(&result, INVALID_FACTORY, "The plugin %1 does not provide a VPluginFactory",
            data.isStaticPlugin() ? data.pluginId() : data.fileName());
        return result;
    }
    // Loading the same file again gives the same root object, so metaData() returns the record of
    // the latest call.
    result.plugin->setMetaData(data);
    return result;
}

VPluginMetaData VPluginFactory::metaData() const
{
    return d->metaData;
}

void VPluginFactory::setMetaData(const VPluginMetaData &metaData)
{
    d->metaData = metaData;
}

void VPluginFactory::registerPlugin(const QMetaObject *metaObject, CreateInstanceFunction instanceFunction)
{
    d->registrations.append({ metaObject, instanceFunction });
}

QObject *VPluginFactory::createObject(const QMetaObject *interface, QObject *parent, const QVariantList &args)
{
    for (const VPluginFactoryPrivate::Registration &registration : qAsConst(d->registrations)) {
        // inherits() is also true for the class itself. With A and B registered in that order and
        // both deriving from the interface, A is created; B is not tried even if A's function
        // returns null.
        if (registration.metaObject->inherits(interface)) {
            return registration.createInstance(parent, args);
        }
    }
    return nullptr;
}

void VPluginFactory::failedInstantiation(
    const char *className, const VPluginMetaData &data, QString *errorString, QString *errorText)
{
    // Only carries the texts to the caller; instantiatePlugin() sets the reason in its own result.
    Result<QObject> result;
    setResultError(&result, INVALID_VPLUGINFACTORY_INSTANTIATION,
        "VPluginFactory could not create a %1 instance from %2", QString::fromUtf8(className), data.fileName());
    *errorString = result.errorString;
    *errorText = result.errorText;
    logFailedInstantiationMessage(className, data);
}

void VPluginFactory::logFailedInstantiationMessage(const char *className, const VPluginMetaData &data)
{
    // A static plug-in has no file name, so the log names its identifier.
    qCWarning(VCOREADDONS_LOG) << "VPluginFactory could not create a" << className << "instance from"
                               << (data.isStaticPlugin() ? data.pluginId() : data.fileName());
}

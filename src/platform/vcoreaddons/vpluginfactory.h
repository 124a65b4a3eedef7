#pragma once

#include <vcoreaddons/vcoreaddons_export.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QObject>
#include <QVariantList>

#include <memory>

class VPluginFactoryPrivate;

/** The interface identifier of VPluginFactory, which Q_PLUGIN_METADATA names. */
#define VPluginFactory_iid "org.velmor.VPluginFactory"

/**
 * The factory that a plug-in exports. A plug-in declares one with
 *
 *     V_PLUGIN_FACTORY_WITH_JSON(myplugin_factory, "myplugin.json", registerPlugin<MyClass>();)
 *
 * in a .cpp file that ends with `#include "<file>.moc"`. MyClass needs a
 * constructor `(QObject *parent, const QVariantList &args)` and Q_OBJECT.
 *
 * instantiatePlugin() loads the factory named by a metadata record (a
 * plug-in file, or a static plug-in) and creates a T with the given parent
 * and arguments. Failures come back in the Result, never as exceptions, with
 * one of the ResultErrorReason codes; errorString is translated, errorText
 * is the same text untranslated, for logs.
 */
class VCOREADDONS_EXPORT VPluginFactory : public QObject
{
    Q_OBJECT
public:
    /** Why loadFactory() or instantiatePlugin() failed. */
    enum ResultErrorReason {
        /** Nothing failed. */
        NO_PLUGIN_ERROR = 0,
        /** The plug-in file cannot be loaded, or the record is invalid. */
        INVALID_PLUGIN = 1,
        /** The plug-in's root object is no VPluginFactory. */
        INVALID_FACTORY = 2,
        /** The factory made no object, or one that is not a T (the object is deleted). */
        INVALID_VPLUGINFACTORY_INSTANTIATION = 3,
    };
    Q_ENUM(ResultErrorReason)

    /** The outcome of loadFactory() and instantiatePlugin(): the object, or why there is none. */
    template<typename T>
    class Result
    {
    public:
        /** The object made; null when the call failed. */
        T *plugin = nullptr;
        /** Why the call failed, translated for the user; empty on success. */
        QString errorString;
        /** errorString untranslated, for logs. */
        QString errorText;
        /** Why the call failed; NO_PLUGIN_ERROR on success. */
        ResultErrorReason errorReason = NO_PLUGIN_ERROR;

        /** Whether the call succeeded: plugin is not null. */
        explicit operator bool() const { return plugin != nullptr; }
    };

    /** A factory with no registered classes; V_PLUGIN_FACTORY_WITH_JSON makes one that has some. */
    explicit VPluginFactory(QObject *parent = nullptr);
    ~VPluginFactory() override;

    /**
     * The factory of the plug-in that data describes: the root object of a
     * static plug-in, or of the plug-in file, which is loaded for it. The
     * factory is owned by the plug-in and lives as long as it stays loaded.
     */
    static Result<VPluginFactory> loadFactory(const VPluginMetaData &data);

    /**
     * Loads the factory of data (loadFactory()) and creates a T with parent
     * and args through it. The caller owns the object (unless parent does).
     */
    template<typename T>
    static Result<T> instantiatePlugin(
        const VPluginMetaData &data, QObject *parent = nullptr, const QVariantList &args = QVariantList())
    {
        Result<T> result;
        const Result<VPluginFactory> factoryResult = loadFactory(data);
        if (!factoryResult.plugin) {
            result.errorString = factoryResult.errorString;
            result.errorText = factoryResult.errorText;
            result.errorReason = factoryResult.errorReason;
            return result;
        }
        QObject *object = factoryResult.plugin->createObject(&T::staticMetaObject, parent, args);
        result.plugin = qobject_cast<T *>(object);
        if (!result.plugin) {
            delete object;
            failedInstantiation(T::staticMetaObject.className(), data, &result.errorString, &result.errorText);
            result.errorReason = INVALID_VPLUGINFACTORY_INSTANTIATION;
        }
        return result;
    }

    /** The metadata of the plug-in this factory was loaded for. */
    VPluginMetaData metaData() const;
    /** Sets what metaData() returns; loadFactory() does so. */
    void setMetaData(const VPluginMetaData &metaData);

    /** A function that creates an object of a registered class. */
    using CreateInstanceFunction = QObject *(*)(QObject *parent, const QVariantList &args);

protected:
    /** Makes Impl creatable through this factory. */
    template<class Impl>
    void registerPlugin()
    {
        registerPlugin(&Impl::staticMetaObject, &createInstance<Impl>);
    }

    /** Makes the class of metaObject creatable through this factory, with instanceFunction. */
    void registerPlugin(const QMetaObject *metaObject, CreateInstanceFunction instanceFunction);

    /**
     * Creates an object whose class is, or derives from, the class of
     * interface (the first registered one when several qualify).
     */
    virtual QObject *createObject(const QMetaObject *interface, QObject *parent, const QVariantList &args);

private:
    template<class Impl>
    static QObject *createInstance(QObject *parent, const QVariantList &args)
    {
        return new Impl(parent, args);
    }

    /** Fills the texts of a failed instantiation and logs it. */
    static void failedInstantiation(
        const char *className, const VPluginMetaData &data, QString *errorString, QString *errorText);
    static void logFailedInstantiationMessage(const char *className, const VPluginMetaData &data);

    const std::unique_ptr<VPluginFactoryPrivate> d;
};

/**
 * Declares the factory class name of a plug-in whose metadata is the JSON
 * file jsonFile; registrations are the registerPlugin<Class>() calls of its
 * constructor.
 */
#define V_PLUGIN_FACTORY_WITH_JSON(name, jsonFile, registrations)                                                      \
    class name : public VPluginFactory                                                                                 \
    {                                                                                                                  \
        Q_OBJECT                                                                                                       \
        Q_INTERFACES(VPluginFactory)                                                                                   \
        Q_PLUGIN_METADATA(IID VPluginFactory_iid FILE jsonFile)                                                        \
    public:                                                                                                            \
        explicit name() { registrations }                                                                              \
        ~name() override = default;                                                                                    \
    };

Q_DECLARE_INTERFACE(VPluginFactory, VPluginFactory_iid)

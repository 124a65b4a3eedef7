#pragma once

#include <vcoreaddons/vaboutperson.h>
#include <vcoreaddons/vcoreaddons_export.h>

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QStringList>
#include <QtPlugin>

#include <functional>

class VPluginMetaDataPrivate;

/**
 * The metadata record of a plug-in or of a package: an implicitly shared value.
 *
 * Storage. The record is one JSON object. Its "VPlugin" object holds
 *   "Id", "Name", "Description", "Version", "ServiceTypes" (string array),
 *   "Authors" (array of objects with "Name" and "Email"), "License" (a keyword
 *   such as "GPL-2.0+" or "LGPL"), "Website" and "Icon".
 * A translated text is stored under the key followed by the language in
 * brackets ("Name[de]", "Description[pt_BR]"); name() and description()
 * return the translation for the current QLocale (language_TERRITORY first,
 * then the language alone), else the untranslated text.
 * Every other key of the object is a top-level value, read with value().
 *
 * Desktop files. fromDesktopFile() reads the [Desktop Entry] group of a
 * "metadata.desktop" file into the same record:
 *   Name -> VPlugin/Name          Comment -> VPlugin/Description
 *   Icon -> VPlugin/Icon          X-VPlugin-Id -> VPlugin/Id
 *   X-VPlugin-Version -> VPlugin/Version
 *   X-VPlugin-Author, X-VPlugin-Email -> VPlugin/Authors (';'-separated lists,
 *     paired by position)
 *   X-VPlugin-License -> VPlugin/License
 *   X-VPlugin-Website -> VPlugin/Website
 *   X-VPlugin-ServiceTypes -> VPlugin/ServiceTypes (';'-separated list)
 * Translations ("Name[de]", "Comment[de]") follow their key. Every other key
 * becomes a top-level string value, except the keys that a service-type
 * definition file passed to fromDesktopFile() declares as lists: those are
 * split at ';' into string arrays. A service-type definition file is a desktop
 * file with one group per key, "[PropertyDef::<key>]", holding "Type=QStringList"
 * (other types are kept as strings). The usual desktop escapes (`\s`, `\n`,
 * `\t`, `\r`, `\\`, and `\;` inside lists) are decoded.
 *
 * Plug-ins. VPluginMetaData(file) finds a plug-in file below each of
 * QCoreApplication::libraryPaths() (file is relative, e.g.
 * "trove/packagestructure/foo", the suffix omitted; an absolute path is taken
 * as it is) and reads the JSON object that the plug-in declared with
 * Q_PLUGIN_METADATA, without loading the plug-in's code. findPlugins() lists
 * the plug-ins of one plug-in directory: statically registered ones first (in
 * registration order), then plug-in files of that directory below each library
 * path (in the order of libraryPaths(), then by file name); a plug-in
 * identifier already seen is not listed again, whether or not the filter took
 * the first one: a plug-in earlier in that order shadows its copies. A static
 * plug-in has no file: its fileName() and metaDataFileName() are empty.
 */
class VCOREADDONS_EXPORT VPluginMetaData
{
public:
    /** Whether findPlugins() lists a plug-in. */
    using Filter = std::function<bool(const VPluginMetaData &)>;

    /** An invalid record. */
    VPluginMetaData();
    /**
     * The plug-in at that path below the plug-in search path; invalid when it
     * is not found or has no metadata.
     */
    explicit VPluginMetaData(const QString &pluginFile);
    /**
     * A record over an object already read; fileName names the plug-in or
     * metadata file it came from (metaDataFileName defaults to it). An empty
     * object gives an invalid record.
     */
    VPluginMetaData(const QJsonObject &rawData, const QString &fileName, const QString &metaDataFileName = QString());
    /** A copy that shares other's data. */
    VPluginMetaData(const VPluginMetaData &other);
    /** Makes this record share other's data. */
    VPluginMetaData &operator=(const VPluginMetaData &other);
    ~VPluginMetaData();

    /** Reads a JSON metadata file; invalid when it is unreadable or not an object. */
    static VPluginMetaData fromJsonFile(const QString &file);
    /**
     * Reads a desktop metadata file; invalid when it is unreadable or has no
     * [Desktop Entry] group.
     */
    static VPluginMetaData fromDesktopFile(const QString &file, const QStringList &serviceTypeFiles = QStringList());
    /**
     * A record over the bytes of a JSON metadata file already read from file;
     * invalid when they hold no JSON object, and then *error (when given)
     * says where and why the parser stopped.
     */
    static VPluginMetaData fromJsonData(const QByteArray &data, const QString &file, QString *error = nullptr);
    /**
     * A record over the bytes of a desktop metadata file already read from
     * file; invalid when they have no [Desktop Entry] group.
     */
    static VPluginMetaData fromDesktopData(
        const QByteArray &data, const QString &file, const QStringList &serviceTypeFiles = QStringList());

    /** The plug-ins of a plug-in directory that filter accepts (all without one). */
    static QList<VPluginMetaData> findPlugins(const QString &directory, const Filter &filter = Filter());

    /** Whether the record holds an object: it was found and read. Its fields may still be empty. */
    bool isValid() const;

    /** "VPlugin"/"Id": the plug-in identifier; empty when there is none. */
    QString pluginId() const;
    /** "VPlugin"/"Version", as written. */
    QString version() const;
    /** "VPlugin"/"Name", translated for the current locale where the record has a translation. */
    QString name() const;
    /** "VPlugin"/"Description", translated as name() is. */
    QString description() const;
    /** "VPlugin"/"Authors", in their order; an entry without a name or e-mail address has it empty. */
    QList<VAboutPerson> authors() const;
    /** "VPlugin"/"License": the licence keyword as written (see VAboutLicense). */
    QString license() const;
    /** "VPlugin"/"Website". */
    QString website() const;
    /** "VPlugin"/"Icon": an icon name or path. */
    QString iconName() const;
    /** "VPlugin"/"ServiceTypes": the types the plug-in or package declares. */
    QStringList serviceTypes() const;

    /** The plug-in file, or the metadata file for records read from one. */
    QString fileName() const;
    /** The metadata file; for a plug-in, the plug-in file. */
    QString metaDataFileName() const;
    /** The whole JSON object (also for records read from desktop files). */
    QJsonObject rawData() const;

    /**
     * The top-level value under key as a string (a number or bool as its
     * text), else defaultValue; an array or object gives defaultValue.
     */
    QString value(const QString &key, const QString &defaultValue = QString()) const;
    /** The top-level value as a bool (JSON true/false, or the strings "true"/"false"), else defaultValue. */
    bool value(const QString &key, bool defaultValue) const;
    /**
     * The top-level value as a string list (a JSON array of strings, or one
     * string which gives a list of that string), else defaultValue.
     */
    QStringList value(const QString &key, const QStringList &defaultValue) const;
    /** Stops value(key, "text") from silently picking the bool overload. */
    QString value(const QString &key, const char *defaultValue) const = delete;

    /** True for plug-ins registered with vRegisterStaticPluginFunction(). */
    bool isStaticPlugin() const;

    /** The same file, metadata file, static plug-in and object. */
    bool operator==(const VPluginMetaData &other) const;
    /** Not the same record (see operator==()). */
    bool operator!=(const VPluginMetaData &other) const { return !(*this == other); }

private:
    friend class VPluginFactory;
    QStaticPlugin staticPlugin() const;

    QSharedDataPointer<VPluginMetaDataPrivate> d;
};

Q_DECLARE_METATYPE(VPluginMetaData)

/**
 * Registers a statically linked plug-in under a plug-in directory such as
 * "trove/packagestructure", so that findPlugins(directory) lists it and
 * VPluginFactory creates it without any plug-in file. Safe to call during
 * static initialisation.
 */
VCOREADDONS_EXPORT void vRegisterStaticPluginFunction(const QString &directory, QStaticPlugin plugin);

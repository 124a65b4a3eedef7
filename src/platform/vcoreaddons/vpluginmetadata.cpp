/*
 * Builds one kind of record, a JSON object with its file names, from plug-in files, static
 * plug-ins, JSON files and desktop files, and reads typed fields out of it. Desktop entries are
 * rewritten into the JSON layout while they are read, so the getters need not know where a record
 * came from. An empty object stands for failure throughout, and isValid() tests just that.
 * findPlugins() merges the list filled by vRegisterStaticPluginFunction() with the files below the
 * library paths, so a static plug-in has to be registered before the search that should list it.
 */
#include "vpluginmetadata.h"

#include "vcoreaddons_debug.h"
#include "vdesktopfile_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLibrary>
#include <QLocale>
#include <QPluginLoader>
#include <QSet>
#include <QVector>

#include <qtcompat_p.h>
#include <vi18n/vlocalizedstring.h>

// The data that copies of a record share. Writing through a non-const record first detaches it
// from its copies, so findPlugins() can set staticPlugin without changing another record.
class VPluginMetaDataPrivate : public QSharedData
{
public:
    // Empty in an invalid record; every field getter reads from here.
    QJsonObject rawData;
    QString fileName;
    QString metaDataFileName;
    //! Set for statically registered plug-ins, whose code is in the program.
    QStaticPlugin staticPlugin = QtCompat::noStaticPlugin();

    // A missing "VPlugin" key, or one that is not an object, gives an empty object, so the getters
    // built on it return empty values instead of failing.
    QJsonObject pluginObject() const { return rawData.value(QLatin1String("VPlugin")).toObject(); }
    // Only JSON strings count: a "Version" written as the number 1.2 comes back empty.
    QString pluginString(const QString &key) const { return pluginObject().value(key).toString(); }
    QString localizedPluginString(const QString &key) const;
};

namespace
{

struct StaticPluginEntry
{
    // Compared as a whole string with the argument of findPlugins(), so both must be spelled
    // alike.
    QString directory;
    QStaticPlugin plugin;
};

// A function-local static: vRegisterStaticPluginFunction() runs during the
// static initialisation of other libraries and programs, when a global
// object of this file might not be constructed yet.
QVector<StaticPluginEntry> &staticPlugins()
{
    static QVector<StaticPluginEntry> s_staticPlugins;
    return s_staticPlugins;
}

// The object a plug-in declared with Q_PLUGIN_METADATA, from the full record
// Qt keeps for it ("IID", "className", "MetaData", ...).
QJsonObject declaredMetaData(const QJsonObject &pluginRecord)
{
    // A record without this object gives an empty one, which makes the resulting VPluginMetaData
    // invalid.
    return pluginRecord.value(QLatin1String("MetaData")).toObject();
}

// Plug-ins are named without their suffix, relative to each library path.
QString pluginFilePath(const QString &pluginFile)
{
    QStringList candidates;
    if (QDir::isAbsolutePath(pluginFile)) {
        candidates.append(pluginFile);
    } else {
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        for (const QString &libraryPath : libraryPaths) {
            // With the library path "/usr/lib/plugins", the name "trove/foo" becomes
            // "/usr/lib/plugins/trove/foo". The order of the library paths is kept, and the first
            // file found wins.
            candidates.append(libraryPath + QLatin1Char('/') + pluginFile);
        }
    }
    for (const QString &candidate : qAsConst(candidates)) {
        // The suffix is tried first. A name that already has one, such as "foo.so", fails here as
        // "foo.so.so" and is then accepted below as it stands.
        const QString withSuffix = candidate + QLatin1String(".so");
        if (QFileInfo(withSuffix).isFile()) {
            return withSuffix;
        }
        if (QLibrary::isLibrary(candidate) && QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return QString();
}

VPluginMetaData metaDataOfPluginFile(const QString &filePath)
{
    // pluginFilePath() returns an empty path when it finds nothing; the record is then invalid and
    // has no file name.
    if (filePath.isEmpty()) {
        return VPluginMetaData();
    }
    // Reads the metadata section of the file; the plug-in's code is not run.
    const QPluginLoader loader(filePath);
    const QJsonObject record = loader.metaData();
    // One QT_PLUGIN_PATH serves the Qt 5 and the Qt 6 programs of a session.
    // Qt 5 reads nothing from a Qt 6 plug-in, but Qt 6 hands out the metadata
    // of a Qt 5 one, which it then refuses to load: taken for a plug-in, it
    // would hide a loadable one of the same identifier further down the path.
    const bool builtForThisQt = record.value(QLatin1String("version")).toInt() >> 16 == QT_VERSION_MAJOR;
    // The version holds major, minor and patch in one byte each: 0x050f02 >> 16 is 5. A file that
    // is no plug-in has no version, which reads as 0 and never matches. The record of a refused
    // file is invalid but keeps the path.
    return VPluginMetaData(builtForThisQt ? declaredMetaData(record) : QJsonObject(), filePath);
}

// The keys that service-type definition files declare as string lists.
QSet<QString> listKeysOfServiceTypes(const QStringList &serviceTypeFiles)
{
    static const QString propertyPrefix = QStringLiteral("PropertyDef::");
    QSet<QString> listKeys;
    for (const QString &file : serviceTypeFiles) {
        VDesktopFile definitions;
        // A file that cannot be read is skipped with a warning; the keys that only it declares as
        // lists then stay plain strings.
        if (!definitions.read(file)) {
            qCWarning(VCOREADDONS_LOG) << "Could not read service type definition file" << file;
            continue;
        }
        const QStringList groups = definitions.groupNames();
        for (const QString &group : groups) {
            if (group.startsWith(propertyPrefix)
                && definitions.group(group).value(QStringLiteral("Type")) == QLatin1String("QStringList")) {
                // "[PropertyDef::X-Tags]" with Type=QStringList adds "X-Tags".
                listKeys.insert(group.mid(propertyPrefix.size()));
            }
        }
    }
    return listKeys;
}

// Names and e-mail addresses are separate lists in desktop files, paired by position.
QJsonArray authorsFromDesktopLists(const QStringList &names, const QStringList &emails)
{
    QJsonArray authors;
    // Runs to the longer list, and value(i) gives an empty string past the end of the shorter one.
    // Two names with one address give two authors, the second without an address.
    for (int i = 0; i < qMax(names.size(), emails.size()); ++i) {
        authors.append(
            QJsonObject { { QStringLiteral("Name"), names.value(i) }, { QStringLiteral("Email"), emails.value(i) } });
    }
    return authors;
}

} // namespace

QString VPluginMetaDataPrivate::localizedPluginString(const QString &key) const
{
    const QJsonObject plugin = pluginObject();
    const QString localeName = QLocale().name();
    const QString language = localeName.section(QLatin1Char('_'), 0, 0);
    // For the locale "pt_BR" this looks up "Name[pt_BR]", then "Name[pt]", before falling back to
    // "Name".
    for (const QString &candidate : { localeName, language }) {
        const QJsonValue translated = plugin.value(key + QLatin1Char('[') + candidate + QLatin1Char(']'));
        // Tests for a string, not for content, so an empty translation is returned and hides the
        // untranslated text.
        if (translated.isString()) {
            return translated.toString();
        }
    }
    return plugin.value(key).toString();
}

VPluginMetaData::VPluginMetaData()
    : d(new VPluginMetaDataPrivate)
{
}

VPluginMetaData::VPluginMetaData(const QString &pluginFile)
    : VPluginMetaData(metaDataOfPluginFile(pluginFilePath(pluginFile)))
{
}

VPluginMetaData::VPluginMetaData(const QJsonObject &rawData, const QString &fileName, const QString &metaDataFileName)
    : d(new VPluginMetaDataPrivate)
{
    d->rawData = rawData;
    d->fileName = fileName;
    d->metaDataFileName = metaDataFileName.isEmpty() ? fileName : metaDataFileName;
}

// The copy operations and the destructor are defaulted here because QSharedDataPointer needs the
// complete private class for them.
VPluginMetaData::VPluginMetaData(const VPluginMetaData &other) = default;
VPluginMetaData &VPluginMetaData::operator=(const VPluginMetaData &other) = default;
VPluginMetaData::~VPluginMetaData() = default;

VPluginMetaData VPluginMetaData::fromJsonFile(const QString &file)
{
    QFile jsonFile(file);
    if (!jsonFile.open(QIODevice::ReadOnly)) {
        qCWarning(VCOREADDONS_LOG) << "Could not open plugin metadata file" << file << jsonFile.errorString();
        return VPluginMetaData();
    }
    QString error;
    const VPluginMetaData metaData = fromJsonData(jsonFile.readAll(), file, &error);
    if (!metaData.isValid()) {
        qCWarning(VCOREADDONS_LOG) << "Plugin metadata file" << file << "holds no JSON object:" << error;
    }
    return metaData;
}

VPluginMetaData VPluginMetaData::fromJsonData(const QByteArray &data, const QString &file, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // False both after a parse error, which leaves a null document, and for valid JSON of another
    // kind. "[1, 2]" parses without error and so gets the first message below, without an offset.
    if (!document.isObject()) {
        if (error) {
            // The parser's own words, with the offset at which it stopped.
            *error = parseError.error == QJsonParseError::NoError
                ? i18nd("vcoreaddons5", "the document is not a JSON object")
                : i18nd(
                    "vcoreaddons5", "at offset %1: %2", QString::number(parseError.offset), parseError.errorString());
        }
        return VPluginMetaData();
    }
    // Made absolute now, so the record does not depend on a later change of the working directory.
    const QString absolutePath = QFileInfo(file).absoluteFilePath();
    return VPluginMetaData(document.object(), absolutePath, absolutePath);
}

VPluginMetaData VPluginMetaData::fromDesktopFile(const QString &file, const QStringList &serviceTypeFiles)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        qCWarning(VCOREADDONS_LOG) << "Could not open plugin metadata file" << file;
        return VPluginMetaData();
    }
    const VPluginMetaData metaData = fromDesktopData(input.readAll(), file, serviceTypeFiles);
    if (!metaData.isValid()) {
        qCWarning(VCOREADDONS_LOG) << "Plugin metadata file" << file << "has no [Desktop Entry] group";
    }
    return metaData;
}

// Sorts each entry of the group into the "VPlugin" object or the top level. The fixed plug-in keys
// are tested before the declared list keys, so a definition file cannot turn "Name" into a list.
VPluginMetaData VPluginMetaData::fromDesktopData(
    const QByteArray &data, const QString &file, const QStringList &serviceTypeFiles)
{
    VDesktopFile desktopFile;
    desktopFile.parse(data);
    const QString entryGroup = QStringLiteral("Desktop Entry");
    if (!desktopFile.hasGroup(entryGroup)) {
        return VPluginMetaData();
    }

    // Maps desktop keys to their names inside "VPlugin". A key that is not here yields an empty
    // string from value(), which the loop takes to mean that it is not one of these texts.
    static const QHash<QString, QString> pluginStringKeys = {
        { QStringLiteral("Name"), QStringLiteral("Name") },
        { QStringLiteral("Comment"), QStringLiteral("Description") },
        { QStringLiteral("Icon"), QStringLiteral("Icon") },
        { QStringLiteral("X-VPlugin-Id"), QStringLiteral("Id") },
        { QStringLiteral("X-VPlugin-Version"), QStringLiteral("Version") },
        { QStringLiteral("X-VPlugin-License"), QStringLiteral("License") },
        { QStringLiteral("X-VPlugin-Website"), QStringLiteral("Website") },
    };
    const QSet<QString> listKeys = listKeysOfServiceTypes(serviceTypeFiles);

    QJsonObject rawData;
    QJsonObject plugin;
    const VDesktopFile::Group entry = desktopFile.group(entryGroup);
    for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
        // "Name[de]" is the German "Name": the language suffix follows the key.
        const QString baseKey = it.key().section(QLatin1Char('['), 0, 0);
        // "Comment[de]" splits into "Comment" and "[de]" and is stored as "Description[de]", the
        // form that localizedPluginString() looks up. A key without a bracket has an empty suffix.
        const QString languageSuffix = it.key().mid(baseKey.size());
        const QString pluginKey = pluginStringKeys.value(baseKey);
        if (!pluginKey.isEmpty()) {
            plugin.insert(pluginKey + languageSuffix, VDesktopFile::unescapeString(it.value()));
        } else if (baseKey == QLatin1String("X-VPlugin-ServiceTypes")) {
            plugin.insert(
                QStringLiteral("ServiceTypes"), QJsonArray::fromStringList(VDesktopFile::unescapeList(it.value())));
        } else if (baseKey == QLatin1String("X-VPlugin-Author") || baseKey == QLatin1String("X-VPlugin-Email")) {
            continue; // paired below
        } else if (listKeys.contains(baseKey)) {
            // The base key decides, but the full key is stored, so a translated list keeps its
            // language suffix.
            rawData.insert(it.key(), QJsonArray::fromStringList(VDesktopFile::unescapeList(it.value())));
        } else {
            // Nothing is converted here: "true" stays a string, which the bool overload of value()
            // understands.
            rawData.insert(it.key(), VDesktopFile::unescapeString(it.value()));
        }
    }
    const QJsonArray authors
        = authorsFromDesktopLists(VDesktopFile::unescapeList(entry.value(QStringLiteral("X-VPlugin-Author"))),
            VDesktopFile::unescapeList(entry.value(QStringLiteral("X-VPlugin-Email"))));
    // Without names and addresses the key is left out, and authors() returns an empty list.
    if (!authors.isEmpty()) {
        plugin.insert(QStringLiteral("Authors"), authors);
    }
    // Inserted even when it is empty, so a file with a bare [Desktop Entry] group still gives a
    // valid record.
    rawData.insert(QStringLiteral("VPlugin"), plugin);

    const QString absolutePath = QFileInfo(file).absoluteFilePath();
    return VPluginMetaData(rawData, absolutePath, absolutePath);
}

// Gathers candidates in order of precedence and passes each through consider(), which alone
// decides what is listed. Changing the order of the two loops, or the sorting inside them, changes
// which copy of an identifier wins.
QList<VPluginMetaData> VPluginMetaData::findPlugins(const QString &directory, const Filter &filter)
{
    QList<VPluginMetaData> plugins;
    // The first plug-in with an identifier shadows later ones, also when the
    // filter refuses it: a copy further down the search path is not in effect.
    QSet<QString> seenIds;
    const auto consider = [&](const VPluginMetaData &metaData) {
        // Tested before the identifier is noted, so a file with no usable metadata, or one built
        // for another major Qt version, shadows nothing.
        if (!metaData.isValid()) {
            return;
        }
        const QString id = metaData.pluginId();
        // Plug-ins without an identifier cannot be told apart as copies, so they are not checked
        // for duplicates.
        if (!id.isEmpty()) {
            if (seenIds.contains(id)) {
                return;
            }
            seenIds.insert(id);
        }
        // Calling an empty std::function throws, so a missing filter is tested first and accepts
        // the plug-in.
        if (!filter || filter(metaData)) {
            plugins.append(metaData);
        }
    };

    for (const StaticPluginEntry &entry : qAsConst(staticPlugins())) {
        if (entry.directory == directory) {
            VPluginMetaData metaData(declaredMetaData(entry.plugin.metaData()), QString());
            // Without this the record would count as a file plug-in with an empty path, and
            // loadFactory() would try to load that.
            metaData.d->staticPlugin = entry.plugin;
            consider(metaData);
        }
    }

    const QStringList libraryPaths = QCoreApplication::libraryPaths();
    for (const QString &libraryPath : libraryPaths) {
        const QDir pluginDir(libraryPath + QLatin1Char('/') + directory);
        // A directory that does not exist gives an empty list. Sorting by name fixes which of two
        // copies in one directory comes first.
        const QStringList entries = pluginDir.entryList(QDir::Files | QDir::Readable, QDir::Name);
        for (const QString &entry : entries) {
            // Looks at the name only, so other files in the directory are passed over without
            // being opened.
            if (QLibrary::isLibrary(entry)) {
                consider(metaDataOfPluginFile(pluginDir.absoluteFilePath(entry)));
            }
        }
    }
    return plugins;
}

bool VPluginMetaData::isValid() const
{
    return !d->rawData.isEmpty();
}

QString VPluginMetaData::pluginId() const
{
    return d->pluginString(QStringLiteral("Id"));
}

QString VPluginMetaData::version() const
{
    return d->pluginString(QStringLiteral("Version"));
}

QString VPluginMetaData::name() const
{
    return d->localizedPluginString(QStringLiteral("Name"));
}

QString VPluginMetaData::description() const
{
    return d->localizedPluginString(QStringLiteral("Description"));
}

QList<VAboutPerson> VPluginMetaData::authors() const
{
    QList<VAboutPerson> authors;
    const QJsonArray array = d->pluginObject().value(QLatin1String("Authors")).toArray();
    for (const QJsonValue &author : array) {
        // An element that is not an object gives an empty one, so it still appears in the list, as
        // a person without name and address.
        const QJsonObject object = author.toObject();
        authors.append(VAboutPerson(
            object.value(QLatin1String("Name")).toString(), object.value(QLatin1String("Email")).toString()));
    }
    return authors;
}

QString VPluginMetaData::license() const
{
    return d->pluginString(QStringLiteral("License"));
}

QString VPluginMetaData::website() const
{
    return d->pluginString(QStringLiteral("Website"));
}

QString VPluginMetaData::iconName() const
{
    return d->pluginString(QStringLiteral("Icon"));
}

QStringList VPluginMetaData::serviceTypes() const
{
    // Goes through QVariant, so a single string in place of the array gives a list of that one
    // string; a missing key gives an empty list.
    return d->pluginObject().value(QLatin1String("ServiceTypes")).toVariant().toStringList();
}

QString VPluginMetaData::fileName() const
{
    return d->fileName;
}

QString VPluginMetaData::metaDataFileName() const
{
    return d->metaDataFileName;
}

QJsonObject VPluginMetaData::rawData() const
{
    return d->rawData;
}

QString VPluginMetaData::value(const QString &key, const QString &defaultValue) const
{
    // A missing key gives an undefined value and so ends in the default branch. A string that is
    // present but empty is returned as it is, not replaced by defaultValue.
    const QJsonValue value = d->rawData.value(key);
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
    case QJsonValue::Double:
        // The number 5 becomes "5" and the bool true becomes "true".
        return value.toVariant().toString();
    default:
        return defaultValue;
    }
}

bool VPluginMetaData::value(const QString &key, bool defaultValue) const
{
    const QJsonValue value = d->rawData.value(key);
    if (value.isBool()) {
        return value.toBool();
    }
    // Desktop files hold every value as text.
    if (value.isString()) {
        const QString text = value.toString();
        // Case is ignored, so "TRUE" works too. Other texts such as "yes" or "1", and JSON
        // numbers, give defaultValue.
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
            return true;
        }
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
            return false;
        }
    }
    return defaultValue;
}

QStringList VPluginMetaData::value(const QString &key, const QStringList &defaultValue) const
{
    const QJsonValue value = d->rawData.value(key);
    if (value.isArray()) {
        return value.toVariant().toStringList();
    }
    if (value.isString()) {
        // The string is not split: "a;b" gives one element, "a;b". Splitting happens only while a
        // desktop file is read, for keys declared as lists.
        return QStringList { value.toString() };
    }
    return defaultValue;
}

bool VPluginMetaData::isStaticPlugin() const
{
    // Compares the function pointer without calling it, so asking does not create the plug-in's
    // root object.
    return d->staticPlugin.instance != nullptr;
}

QStaticPlugin VPluginMetaData::staticPlugin() const
{
    return d->staticPlugin;
}

bool VPluginMetaData::operator==(const VPluginMetaData &other) const
{
    // Static plug-ins are compared by their instance function, which tells two of them apart even
    // though both have empty file names.
    return d->fileName == other.d->fileName && d->metaDataFileName == other.d->metaDataFileName
        && d->staticPlugin.instance == other.d->staticPlugin.instance && d->rawData == other.d->rawData;
}

void vRegisterStaticPluginFunction(const QString &directory, QStaticPlugin plugin)
{
    // Duplicates are kept here; findPlugins() settles them by identifier, in favour of the one
    // registered first under that directory.
    staticPlugins().append(StaticPluginEntry { directory, plugin });
}

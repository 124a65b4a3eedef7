/*
 * Checks that VPluginMetaData gives the same record from a JSON file and from a desktop file, and
 * that unusable input gives an invalid, empty one. Several tests run once per format through
 * formats_data() and load the record with readFull(). Desktop files hold plain text, so their
 * reader also needs service type definitions to know which keys are lists. The translation tests
 * change the process-wide default locale, and cleanup() puts it back after each row.
 */
#include "packagefixture.h"

#include <vcoreaddons/vpluginmetadata.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Lets QVariant hold the type. The macro belongs at global scope, so it stands before the unnamed
// namespace.
Q_DECLARE_METATYPE(VAboutPerson)

namespace
{

const QString s_dataDir = QStringLiteral(TROVE_TEST_DATA_DIR);
// A path in the Qt resource system, so the definitions have to be compiled into the test program.
const QString s_serviceTypes = QStringLiteral(":/vcoreaddonstest/servicetypes.desktop");

// The same record, read from its JSON file or from its desktop file.
VPluginMetaData readFull(const QString &format)
{
    // Only "json" is tested for; any other word reads the desktop file.
    if (format == QLatin1String("json")) {
        return VPluginMetaData::fromJsonFile(s_dataDir + QStringLiteral("/full.json"));
    }
    return VPluginMetaData::fromDesktopFile(s_dataDir + QStringLiteral("/full.desktop"), { s_serviceTypes });
}

} // namespace

class VPluginMetaDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();

    void formats_data();
    // QTest pairs a data function with its test by name, so each test that runs per format needs a
    // forwarder like this.
    void readsEveryField_data() { formats_data(); }
    void readsEveryField();
    void translations_data();
    void translations();
    void values_data() { formats_data(); }
    void values();
    void desktopListsNeedServiceTypes();
    void desktopEscapes();
    void invalidFiles_data();
    void invalidFiles();
    void unreadableFile();
    void rawDataConstructor();
};

// Runs after each data row, also after a failed one. Without it, the locale set by translations()
// would leak into later tests that expect the untranslated texts.
void VPluginMetaDataTest::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void VPluginMetaDataTest::formats_data()
{
    QTest::addColumn<QString>("format");
    // The word is also the file suffix: readsEveryField() appends it to "full." to get the
    // expected path.
    QTest::newRow("json") << QStringLiteral("json");
    QTest::newRow("desktop") << QStringLiteral("desktop");
}

void VPluginMetaDataTest::readsEveryField()
{
    QFETCH(QString, format);
    const VPluginMetaData metaData = readFull(format);

    QVERIFY(metaData.isValid());
    QCOMPARE(metaData.pluginId(), QStringLiteral("org.trove.full"));
    QCOMPARE(metaData.name(), QStringLiteral("Full Package"));
    QCOMPARE(metaData.description(), QStringLiteral("A package with every field"));
    QCOMPARE(metaData.version(), QStringLiteral("2.1"));
    QCOMPARE(
        metaData.serviceTypes(), (QStringList { QStringLiteral("Trove/Generic"), QStringLiteral("Lumen/Applet") }));
    // The second author has no address, so both forms of an entry are covered.
    QCOMPARE(metaData.authors(),
        (QList<VAboutPerson> { VAboutPerson(QStringLiteral("Ann Author"), QStringLiteral("ann@example.org")),
            VAboutPerson(QStringLiteral("Bob Builder")) }));
    QCOMPARE(metaData.license(), QStringLiteral("GPL-2.0+"));
    QCOMPARE(metaData.website(), QStringLiteral("https://example.org/full"));
    QCOMPARE(metaData.iconName(), QStringLiteral("package-full"));

    // The record has to report an absolute path. With no library involved, the plug-in file and
    // the metadata file are the same.
    const QString file = QDir(s_dataDir).absoluteFilePath(QStringLiteral("full.") + format);
    QCOMPARE(metaData.fileName(), file);
    QCOMPARE(metaData.metaDataFileName(), file);
    QVERIFY(!metaData.isStaticPlugin());

    // Readers that look into the raw object see the same keys for both formats.
    const QJsonObject plugin = metaData.rawData().value(QLatin1String("VPlugin")).toObject();
    QCOMPARE(plugin.value(QLatin1String("Id")).toString(), QStringLiteral("org.trove.full"));
    QCOMPARE(plugin.value(QLatin1String("ServiceTypes")).toVariant().toStringList(), metaData.serviceTypes());
    // A key of another group is not part of the record.
    QVERIFY(!metaData.rawData().contains(QLatin1String("X-Elsewhere")));
}

// Four cases per format. The pt_BR row falls back field by field: its name is translated while its
// description stays English. The pt_PT row shows that a translation for one territory is not used
// for another.
void VPluginMetaDataTest::translations_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");

    for (const char *format : { "json", "desktop" }) {
        // addRow() needs the plain C string for its format, while the column needs a QString.
        const QString f = QLatin1String(format);
        QTest::addRow("%s, language", format) << f << QStringLiteral("de_DE") << QStringLiteral("Volles Paket")
                                              << QStringLiteral("Ein Paket mit jedem Feld");
        QTest::addRow("%s, language and territory", format)
            << f << QStringLiteral("pt_BR") << QStringLiteral("Pacote completo")
            << QStringLiteral("A package with every field");
        QTest::addRow("%s, other territory", format) << f << QStringLiteral("pt_PT") << QStringLiteral("Full Package")
                                                     << QStringLiteral("A package with every field");
        QTest::addRow("%s, untranslated", format) << f << QStringLiteral("fr_FR") << QStringLiteral("Full Package")
                                                  << QStringLiteral("A package with every field");
    }
}

void VPluginMetaDataTest::translations()
{
    QFETCH(QString, format);
    QFETCH(QString, locale);
    QFETCH(QString, name);
    QFETCH(QString, description);

    // Set before the record is read, so this test does not tell what a later change of locale does
    // to a record already loaded.
    QLocale::setDefault(QLocale(locale));
    const VPluginMetaData metaData = readFull(format);
    QCOMPARE(metaData.name(), name);
    QCOMPARE(metaData.description(), description);
}

// The type of the second argument selects the overload: text, boolean or list. In each case it is
// also the value returned for a missing key.
void VPluginMetaDataTest::values()
{
    QFETCH(QString, format);
    const VPluginMetaData metaData = readFull(format);
    const QStringList fallback { QStringLiteral("fallback") };

    QCOMPARE(metaData.value(QStringLiteral("TroveStructure")), QStringLiteral("Trove/Generic"));
    // The value comes back as text, whatever type the file gives it.
    QCOMPARE(metaData.value(QStringLiteral("X-Count"), QStringLiteral("none")), QStringLiteral("3"));
    QCOMPARE(metaData.value(QStringLiteral("Missing"), QStringLiteral("none")), QStringLiteral("none"));
    // Keys of the "VPlugin" object are not top-level values.
    QCOMPARE(metaData.value(QStringLiteral("Id"), QStringLiteral("none")), QStringLiteral("none"));

    QCOMPARE(metaData.value(QStringLiteral("NoDisplay"), false), true);
    QCOMPARE(metaData.value(QStringLiteral("Missing"), true), true);
    // "Trove/Generic" is no boolean, so the default is returned, just as for a missing key.
    QCOMPARE(metaData.value(QStringLiteral("TroveStructure"), true), true);

    // The second entry contains a semicolon, which is also the separator in desktop files, so the
    // reader has to tell an escaped one from a real one.
    QCOMPARE(metaData.value(QStringLiteral("X-Trove-Dependencies"), QStringList()),
        (QStringList { QStringLiteral("probe://one"), QStringLiteral("probe://two;three") }));
    // A single text becomes a list of one entry; the fallback is for missing keys only.
    QCOMPARE(
        metaData.value(QStringLiteral("TroveStructure"), fallback), QStringList { QStringLiteral("Trove/Generic") });
    QCOMPARE(metaData.value(QStringLiteral("Missing"), fallback), fallback);
}

void VPluginMetaDataTest::desktopListsNeedServiceTypes()
{
    // Without the definitions the reader cannot know that the value is a list.
    const VPluginMetaData metaData = VPluginMetaData::fromDesktopFile(s_dataDir + QStringLiteral("/full.desktop"));
    QCOMPARE(metaData.value(QStringLiteral("X-Trove-Dependencies"), QStringList()),
        QStringList { QStringLiteral("probe://one;probe://two\\;three;") });
    // The service types have their own key, a list in every case.
    QCOMPARE(
        metaData.serviceTypes(), (QStringList { QStringLiteral("Trove/Generic"), QStringLiteral("Lumen/Applet") }));
}

void VPluginMetaDataTest::desktopEscapes()
{
    const VPluginMetaData metaData
        = VPluginMetaData::fromDesktopFile(s_dataDir + QStringLiteral("/escapes.desktop"), { s_serviceTypes });
    QCOMPARE(metaData.pluginId(), QStringLiteral("org.trove.escapes"));
    // In this literal "\\" is one backslash. The expected text thus holds a real line break and a
    // real tab, and the unknown escape \q keeps its backslash.
    QCOMPARE(metaData.description(), QStringLiteral("Two\nlines,\ttab, back\\slash,  leading space and a kept \\q"));
    // The second entry ends in a backslash and another entry follows, so that backslash must not
    // be taken as escaping the separator.
    QCOMPARE(metaData.value(QStringLiteral("X-Trove-Dependencies"), QStringList()),
        (QStringList { QStringLiteral("a;b"), QStringLiteral("c\\"), QStringLiteral("d d") }));
}

void VPluginMetaDataTest::invalidFiles_data()
{
    QTest::addColumn<QString>("file");
    // Used as a regular expression, hence the escaped brackets in the last row.
    QTest::addColumn<QString>("warning");

    QTest::newRow("missing json") << QStringLiteral("missing.json") << QStringLiteral("Could not open");
    QTest::newRow("broken json") << QStringLiteral("broken.json") << QStringLiteral("holds no JSON object");
    // Well-formed JSON, but the root is an array; it is refused with the same message as broken
    // JSON.
    QTest::newRow("json array") << QStringLiteral("array.json") << QStringLiteral("holds no JSON object");
    QTest::newRow("missing desktop") << QStringLiteral("missing.desktop") << QStringLiteral("Could not open");
    QTest::newRow("no desktop entry") << QStringLiteral("noentry.desktop")
                                      << QStringLiteral("has no \\[Desktop Entry\\] group");
}

void VPluginMetaDataTest::invalidFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, warning);

    const QString path = s_dataDir + QLatin1Char('/') + file;
    // Has to be announced before the read. A reader that fails silently would fail the test too,
    // because the expected warning would be missing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const VPluginMetaData metaData = file.endsWith(QLatin1String(".json"))
        ? VPluginMetaData::fromJsonFile(path)
        : VPluginMetaData::fromDesktopFile(path, { s_serviceTypes });
    // A failed read leaves nothing behind: no identifier and no partly filled object.
    QVERIFY(!metaData.isValid());
    QVERIFY(metaData.pluginId().isEmpty());
    QVERIFY(metaData.rawData().isEmpty());
}

void VPluginMetaDataTest::unreadableFile()
{
    // QTemporaryDir creates a directory that only its owner may enter. It is opened to others
    // below; otherwise the child, running as another user, would already fail at the directory.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only the file's own mode refuses the reader.
    QVERIFY(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    const QString path = dir.filePath(QStringLiteral("metadata.json"));
    // A copy of a file that reads well elsewhere, so an "invalid" answer can only come from the
    // missing read permission set next.
    QVERIFY(QFile::copy(s_dataDir + QStringLiteral("/full.json"), path));
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));

    // Root reads any file: the reader runs as an ordinary user in a child.
    const PackageFixture::ChildOutcome outcome = PackageFixture::runAsOrdinaryUser([&path] {
        return VPluginMetaData::fromJsonFile(path).isValid() ? QByteArray("valid") : QByteArray("invalid");
    });
    // Checked first, so that a child that did not run is not mistaken for one that gave a wrong
    // answer.
    QVERIFY(outcome.ran);
    QCOMPARE(outcome.result, QByteArray("invalid"));
    // Also guards constFirst() below, which must not be called on an empty list.
    QCOMPARE(outcome.messages.size(), 1);
    QVERIFY2(outcome.messages.constFirst().contains(QLatin1String("Could not open")),
        qPrintable(outcome.messages.constFirst()));
}

void VPluginMetaDataTest::rawDataConstructor()
{
    const QJsonObject object { { QStringLiteral("VPlugin"),
        QJsonObject { { QStringLiteral("Id"), QStringLiteral("raw") } } } };
    // The record is taken as given, and the made-up path is simply reported back. The identifier
    // is what makes it valid.
    const VPluginMetaData metaData(object, QStringLiteral("/some/plugin.so"));
    QVERIFY(metaData.isValid());
    QCOMPARE(metaData.pluginId(), QStringLiteral("raw"));
    QCOMPARE(metaData.metaDataFileName(), QStringLiteral("/some/plugin.so"));

    const VPluginMetaData copy = metaData;
    QCOMPARE(copy, metaData);
    // The same object with another file name is a different record, so equality covers both parts.
    QVERIFY(copy != VPluginMetaData(object, QStringLiteral("/other/plugin.so")));

    // A file name without a record is not enough to be valid.
    QVERIFY(!VPluginMetaData(QJsonObject(), QStringLiteral("/some/plugin.so")).isValid());
    QVERIFY(!VPluginMetaData().isValid());
}

QTEST_GUILESS_MAIN(VPluginMetaDataTest)

#include "tst_vpluginmetadata.moc"

/*
 * Checks how PackageLoader reads package types out of plug-in metadata and how it finds the
 * plug-in that provides the structure for a type. The first test feeds JSON held in memory to
 * packageTypes() and compares the exact list. The second looks types up among the test plug-ins
 * and passes the metadata found back through packageTypes() to confirm that it serves the type. It
 * also reads the debug log to tell a hit at the guessed path from a miss, so initTestCase() has to
 * set the library path and the log filter first.
 */
#include "packagefixture.h"

#include <trove/packageloader.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTest>

using namespace Trove;

class PackageTypesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void packageTypes_data();
    void packageTypes();
    void structureMetaData_data();
    void structureMetaData();
};

void PackageTypesTest::initTestCase()
{
    QCoreApplication::addLibraryPath(QStringLiteral(TROVE_TEST_PLUGIN_DIR));
    // Without this rule the debug messages could be filtered out, and the rows that expect one
    // would fail.
    QLoggingCategory::setFilterRules(QStringLiteral("trove.debug=true"));
}

void PackageTypesTest::packageTypes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QStringList>("types");

    const QString json = QStringLiteral("/p/metadata.json");
    const QString desktop = QStringLiteral("/p/metadata.desktop");
    QTest::newRow("TroveStructure wins") << QByteArray(
        R"({"TroveStructure": "Lumen/Applet", "VPlugin": {"ServiceTypes": ["A/B", "C/D"]}})")
                                         << json << QStringList { QStringLiteral("Lumen/Applet") };
    QTest::newRow("service types in order, duplicates kept")
        << QByteArray(R"({"VPlugin": {"ServiceTypes": ["B/Two", "A/One", "B/Two"]}})") << json
        << QStringList { QStringLiteral("B/Two"), QStringLiteral("A/One"), QStringLiteral("B/Two") };
    QTest::newRow("empty TroveStructure counts as absent")
        << QByteArray(R"({"TroveStructure": "", "VPlugin": {"ServiceTypes": ["X/Y"]}})") << json
        << QStringList { QStringLiteral("X/Y") };
    QTest::newRow("structure plug-in named by its id")
        << QByteArray(R"({"VPlugin": {"Id": "Lumen/Applet", "ServiceTypes": ["Trove/PackageStructure"]}})") << json
        << QStringList { QStringLiteral("Lumen/Applet") };
    // The id replaces the service type only when Trove/PackageStructure is the sole entry; with
    // O/T beside it the list comes back as it stands.
    QTest::newRow("structure service type among others")
        << QByteArray(R"({"VPlugin": {"Id": "Lumen/Applet", "ServiceTypes": ["Trove/PackageStructure", "O/T"]}})")
        << json << QStringList { QStringLiteral("Trove/PackageStructure"), QStringLiteral("O/T") };
    // The result is a list with one empty string, not an empty list: the missing id still takes
    // the place of the service type.
    QTest::newRow("structure plug-in without id")
        << QByteArray(R"({"VPlugin": {"ServiceTypes": ["Trove/PackageStructure"]}})") << json
        << QStringList { QString() };
    QTest::newRow("structure service type in another case")
        << QByteArray(R"({"VPlugin": {"Id": "A/B", "ServiceTypes": ["trove/packagestructure"]}})") << json
        << QStringList { QStringLiteral("trove/packagestructure") };
    QTest::newRow("json without types") << QByteArray(R"({"VPlugin": {"Id": "A/B"}})") << json << QStringList();
    // The JSON is that of the row before; only the .desktop file name makes the id count as a
    // type. The next row's id, which has no slash, yields nothing.
    QTest::newRow("desktop without types, id like a type")
        << QByteArray(R"({"VPlugin": {"Id": "A/B"}})") << desktop << QStringList { QStringLiteral("A/B") };
    QTest::newRow("desktop without types, plain id")
        << QByteArray(R"({"VPlugin": {"Id": "org.test.plain"}})") << desktop << QStringList();
}

void PackageTypesTest::packageTypes()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fileName);
    QFETCH(QStringList, types);

    const VPluginMetaData metaData(QJsonDocument::fromJson(json).object(), fileName);
    QVERIFY(metaData.isValid());
    QCOMPARE(PackageLoader::packageTypes(metaData), types);
}

void PackageTypesTest::structureMetaData_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("plugin"); // file name of the plug-in found, empty for none
    QTest::addColumn<bool>("guessMisses");

    QTest::newRow("found at the guessed path") << "Test/Guessed"
                                               << "test_guessed" << false;
    QTest::newRow("found by search") << "Lumen/TestTroveInternalLumette"
                                     << "lumettestructure" << true;
    QTest::newRow("declared through the plug-in id") << "Test/Other"
                                                     << "test_wrong" << true;
    // The guess for Test/Wrong is test_wrong, the plug-in that the row above finds for Test/Other,
    // so a file at the guessed path is not enough.
    QTest::newRow("guessed file serves another type") << "Test/Wrong" << QString() << true;
    QTest::newRow("unknown type") << "No/Such" << QString() << true;
    // Lower-casing leads to test_guessed, as in the first row, but the type itself is compared
    // with its case, so nothing is found.
    QTest::newRow("type in another case") << "test/guessed" << QString() << true;
}

void PackageTypesTest::structureMetaData()
{
    QFETCH(QString, type);
    QFETCH(QString, plugin);
    QFETCH(bool, guessMisses);

    const PackageFixture::MessageLog log;
    const VPluginMetaData found = PackageLoader::structureMetaData(type);
    QCOMPARE(found.isValid(), !plugin.isEmpty());
    if (found.isValid()) {
        QCOMPARE(QFileInfo(found.fileName()).completeBaseName(), plugin);
        QVERIFY(PackageLoader::packageTypes(found).contains(type));
    }

    // Lumen/TestTroveInternalLumette gives trove/packagestructure/lumen_testtroveinternallumette,
    // while its plug-in is called lumettestructure, so that row depends on the search.
    const QString guessedPath
        = QStringLiteral("trove/packagestructure/") + type.toLower().replace(QLatin1Char('/'), QLatin1Char('_'));
    const QStringList expected { QStringLiteral("Could not find package structure for \"%1\" by plugin path. "
                                                "The guessed path was \"%2\"")
                                     .arg(type, guessedPath) };
    // The whole list is compared: a wrong guess logs exactly one debug message, even when the
    // search then succeeds, and a right one logs none.
    QCOMPARE(log.messages(QtDebugMsg), guessMisses ? expected : QStringList());
}

QTEST_GUILESS_MAIN(PackageTypesTest)
#include "tst_packagetypes.moc"

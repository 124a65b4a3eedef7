// The applet structure, served by its plug-in file (found through QT_PLUGIN_PATH).
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Trove;
using PackageFixture::writeFile;

namespace
{
// The tests look the structure up by this string, and boundByPluginId() writes the same one into a
// package's metadata, so both sides of the look-up agree. The static is built on the first call,
// and the reference stays good until the program ends.
const QString &lumetteType()
{
    static const QString type = QStringLiteral("Lumen/TestTroveInternalLumette");
    return type;
}
} // namespace

// initTestCase() loads the structure once and the other tests share the pointer: definitions(),
// validity() and entryLists() make a Package of their own from it, while boundByPluginId() goes
// through the loader by identifier. QTest runs the slots in the order declared here, and a _data()
// slot fills the table of its namesake.
class LumetteStructureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void servedByPluginFile();
    void definitions_data();
    void definitions();
    void validity_data();
    void validity();
    void entryLists();
    void boundByPluginId();

private:
    QTemporaryDir m_dir;
    // Set by initTestCase() and not deleted by this class; servedByPluginFile() checks that a
    // second look-up returns this same pointer.
    PackageStructure *m_structure = nullptr;
};

void LumetteStructureTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_structure = PackageLoader::self()->loadPackageStructure(lumetteType());
    QVERIFY(m_structure);
}

void LumetteStructureTest::servedByPluginFile()
{
    QCOMPARE(m_structure->metaObject()->className(), "Trove::LumettePackage");
    QCOMPARE(PackageLoader::self()->loadPackageStructure(lumetteType()), m_structure);

    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("trove/packagestructure"));
    const auto lumette = std::find_if(plugins.cbegin(), plugins.cend(),
        [](const VPluginMetaData &plugin) { return plugin.pluginId() == QLatin1String("lumettestructure"); });
    QVERIFY(lumette != plugins.cend());
    QVERIFY(!lumette->isStaticPlugin());
    QVERIFY(QFileInfo(lumette->fileName()).isFile());
}

void LumetteStructureTest::definitions_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("mimeTypes");

    QTest::newRow("ui") << QByteArray("ui") << true << "User interface" << QStringList();
    QTest::newRow("mainscript") << QByteArray("mainscript") << false << "Main Script File" << QStringList();
    QTest::newRow("configmodel") << QByteArray("configmodel") << false << "Configuration UI pages model"
                                 << QStringList();
    QTest::newRow("mainconfigxml") << QByteArray("mainconfigxml") << false << "Configuration XML file" << QStringList();
    QTest::newRow("images") << QByteArray("images") << true << "Images"
                            << QStringList { QStringLiteral("image/svg+xml"), QStringLiteral("image/png"),
                                   QStringLiteral("image/jpeg") };
    QTest::newRow("scripts") << QByteArray("scripts") << true << "Executable Scripts"
                             << QStringList { QStringLiteral("text/plain") };
}

void LumetteStructureTest::definitions()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, directory);
    QFETCH(QString, name);
    QFETCH(QStringList, mimeTypes);

    const Package package(m_structure);
    QCOMPARE(package.directories().contains(key), directory);
    QCOMPARE(package.files().contains(key), !directory);
    QCOMPARE(package.name(key), name);
    QCOMPARE(package.mimeTypes(key), mimeTypes);
    QCOMPARE(package.isRequired(key), key == "mainscript");
    // Six is the number of rows in definitions_data(), three directories and three files. A
    // definition added to the structure fails here until the number is changed, which is the
    // moment to give it a row too.
    QCOMPARE(package.files().size() + package.directories().size(), 6);
    QCOMPARE(package.defaultPackageRoot(), QStringLiteral("lumen/lumettes/"));
    QCOMPARE(package.contentsPrefixPaths(), QStringList { QStringLiteral("contents/") });
}

void LumetteStructureTest::validity_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("valid");

    QTest::newRow("missing directory") << QStringList() << false;
    // An empty file name stands for the bare directory: validity() then just makes the directory,
    // whereas the row above, with no names at all, leaves it missing.
    QTest::newRow("empty directory") << QStringList { QString() } << false;
    QTest::newRow("ui without main.qml") << QStringList { QStringLiteral("contents/ui/other.qml") } << false;
    QTest::newRow("main.qml elsewhere") << QStringList { QStringLiteral("ui/main.qml") } << false;
    QTest::newRow("main.qml") << QStringList { QStringLiteral("contents/ui/main.qml") } << true;
    QTest::newRow("main.qml and broken metadata")
        << QStringList { QStringLiteral("contents/ui/main.qml"), QStringLiteral("metadata.json") } << true;
}

void LumetteStructureTest::validity()
{
    QFETCH(QStringList, files);
    QFETCH(bool, valid);

    const QString dir = m_dir.filePath(QStringLiteral("valid-") + QString::fromLatin1(QTest::currentDataTag()));
    // The same bytes go into each file, so a row that names metadata.json gets one that does not
    // parse. The package is still expected to be valid: contents/ui/main.qml decides that, and the
    // metadata alone is checked to be invalid.
    for (const QString &file : qAsConst(files))
        QVERIFY(file.isEmpty() ? QDir().mkpath(dir) : writeFile(dir, file, "{ not json"));

    Package package(m_structure);
    package.setPath(dir);
    QCOMPARE(package.isValid(), valid);
    if (files.contains(QStringLiteral("metadata.json")))
        QVERIFY(!package.metadata().isValid());
}

void LumetteStructureTest::entryLists()
{
    const QString dir = m_dir.filePath(QStringLiteral("entries"));
    QVERIFY(PackageFixture::writePackage(dir, QStringLiteral("org.test.entries")));
    // The key "scripts" and its directory have different names: what lies in contents/code is
    // listed under it. The images are written b before a and expected back as a.svg, b.png, so the
    // list has to come in name order.
    QVERIFY(writeFile(dir, QStringLiteral("contents/code/script.js"), "1"));
    QVERIFY(writeFile(dir, QStringLiteral("contents/images/b.png"), "b"));
    QVERIFY(writeFile(dir, QStringLiteral("contents/images/a.svg"), "a"));

    Package package(m_structure);
    package.setPath(dir);
    QCOMPARE(package.entryList("scripts"), QStringList { QStringLiteral("script.js") });
    QCOMPARE(package.entryList("images"), (QStringList { QStringLiteral("a.svg"), QStringLiteral("b.png") }));
    QCOMPARE(package.filePath("scripts", QStringLiteral("script.js")), dir + QLatin1String("/contents/code/script.js"));
}

void LumetteStructureTest::boundByPluginId()
{
    const QString pluginId = QStringLiteral("org.test.lumette");
    // Location 1 is not the user's own, so the look-up has to go beyond location 0. The package
    // stays there when the test ends; a second run writes the same path again, which keeps the
    // count below at 1 as long as nothing else of this type is installed.
    const QString installed = PackageFixture::dataLocation(1) + QLatin1String("/lumen/lumettes/") + pluginId;
    QVERIFY(PackageFixture::writePackage(installed, pluginId, lumetteType()));

    const Package package = PackageLoader::self()->loadPackage(lumetteType(), pluginId);
    QCOMPARE(package.path(), installed + QLatin1Char('/'));
    QVERIFY(package.isValid());
    QCOMPARE(PackageLoader::self()->listPackages(lumetteType()).size(), 1);
}

QTEST_GUILESS_MAIN(LumetteStructureTest)
#include "tst_lumettestructure.moc"

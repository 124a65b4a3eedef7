// The applet structure linked into this program, with no plug-in file to be
// found: the loader serves the type through the static registration alone.
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Trove;

class LumetteStaticTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void servedWithoutPluginFile();
    void installedPackagesAreListed();

private:
    // Holds nothing and becomes the sole library path in initTestCase(), so a plug-in search finds
    // no file in it.
    QTemporaryDir m_emptyPluginDir;
    QTemporaryDir m_sources;
    const QString m_type = QStringLiteral("Lumen/TestTroveInternalLumette");
};

void LumetteStaticTest::initTestCase()
{
    QVERIFY(m_emptyPluginDir.isValid());
    QVERIFY(m_sources.isValid());
    // Has to come before the first plug-in search of the tests: with the default paths an
    // installed plug-in file could answer for the type, and the check for a single, static plug-in
    // would fail.
    QCoreApplication::setLibraryPaths({ m_emptyPluginDir.path() });
}

void LumetteStaticTest::servedWithoutPluginFile()
{
    const QList<VPluginMetaData> plugins = VPluginMetaData::findPlugins(QStringLiteral("trove/packagestructure"));
    QCOMPARE(plugins.size(), 1);
    QVERIFY(plugins.constFirst().isStaticPlugin());

    PackageStructure *structure = PackageLoader::self()->loadPackageStructure(m_type);
    QVERIFY(structure);
    QCOMPARE(structure->metaObject()->className(), "Trove::LumettePackage");
    QCOMPARE(PackageLoader::self()->loadPackage(m_type).defaultPackageRoot(), QStringLiteral("lumen/lumettes/"));
}

void LumetteStaticTest::installedPackagesAreListed()
{
    PackageLoader *loader = PackageLoader::self();
    // The count of 2 at the end holds only from an empty start, so a package left by an earlier
    // run stops the test here.
    QVERIFY(loader->listPackages(m_type).isEmpty());

    for (const QString &pluginId : { QStringLiteral("org.test.first"), QStringLiteral("org.test.second") }) {
        const QString source = m_sources.filePath(pluginId);
        QVERIFY(PackageFixture::writePackage(source, pluginId, m_type));
        // Bound to the type but to no path yet. After the job the object points at the installed
        // copy and not at the source: for org.test.first, the folder of that name under
        // lumen/lumettes/ in location 0.
        Package package = loader->loadPackage(m_type);
        VJob *job = package.install(source);
        QVERIFY(job);
        QVERIFY2(job->exec(), qPrintable(job->errorText()));
        QCOMPARE(package.path(),
            PackageFixture::dataLocation(0) + QLatin1String("/lumen/lumettes/") + pluginId + QLatin1Char('/'));
        QVERIFY(package.isValid());
    }
    QCOMPARE(loader->listPackages(m_type).size(), 2);
}

QTEST_GUILESS_MAIN(LumetteStaticTest)
#include "tst_lumettestructure_static.moc"

/*
 * Checks that uninstalling a package removes the directory it names and nothing beside it. Jobs
 * come either from a PackageStructure, given a Package and a root, or from Package::uninstall()
 * with a name and a root, and exec() runs each one to its result. The data functions supply the
 * rows, and the checks cover the job's result as well as what is left on disk. One temporary
 * directory and one structure serve all the tests, so what one row leaves behind is there for the
 * next.
 */
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vjob.h>

#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace Trove;

class PackageStructureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void uninstallPath_data();
    void uninstallPath();
    void eachCallIsANewJob();
    void packageUninstallRemovesWhatIsNamed_data();
    void packageUninstallRemovesWhatIsNamed();

private:
    QTemporaryDir m_dir;
    PackageStructure m_structure { nullptr, QVariantList() };
};

void PackageStructureTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void PackageStructureTest::uninstallPath_data()
{
    QTest::addColumn<QByteArray>("metadata"); // empty: no metadata file
    QTest::addColumn<QString>("root"); // below the fixture directory
    QTest::addColumn<QString>("errorText"); // %1: the fixture directory

    const QByteArray foo = PackageFixture::metadataJson(QStringLiteral("foo"));
    QTest::newRow("root and id") << foo << "r"
                                 << "%1/r/foo does not exist";
    // The expected path has a single slash: "r/" and "foo" must still give r/foo, not r//foo.
    QTest::newRow("root with a trailing slash") << foo << "r/"
                                                << "%1/r/foo does not exist";
    QTest::newRow("no metadata") << QByteArray() << "r"
                                 << "package path was deleted manually";
    QTest::newRow("no id") << QByteArray(R"({"VPlugin": {"Name": "x"}})") << "r"
                           << "package path was deleted manually";
    // With r/inner as the root, an id of ".." would name r itself, and removing that would take
    // r/inner with it.
    QTest::newRow("id leading out of the root") << PackageFixture::metadataJson(QStringLiteral("..")) << "r/inner"
                                                << "package path was deleted manually";
}

void PackageStructureTest::uninstallPath()
{
    QFETCH(QByteArray, metadata);
    QFETCH(QString, root);
    QFETCH(QString, errorText);

    // The tag gives each row its own directory, so a metadata.json written by an earlier row
    // cannot stand in for one that this row leaves out.
    const QString dir = m_dir.filePath(QStringLiteral("pkg-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(dir));
    if (!metadata.isEmpty())
        QVERIFY(PackageFixture::writeFile(dir, QStringLiteral("metadata.json"), metadata));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("r/inner"))));

    Package package(&m_structure);
    package.setPath(dir);
    VJob *job = m_structure.uninstall(&package, m_dir.path() + QLatin1Char('/') + root);
    QVERIFY(job);
    QVERIFY(!job->parent());
    QVERIFY(!job->exec());
    QCOMPARE(job->error(), int(Package::PackageFileNotFoundError));
    QCOMPARE(job->errorText(), errorText.arg(m_dir.path()));
    QVERIFY2(QFileInfo(m_dir.filePath(QStringLiteral("r/inner"))).isDir(), "nothing outside the package is removed");
}

void PackageStructureTest::eachCallIsANewJob()
{
    Package package(&m_structure);
    QPointer<VJob> first = m_structure.uninstall(&package, m_dir.path());
    QPointer<VJob> second = m_structure.uninstall(&package, m_dir.path());
    QVERIFY(first && second && first != second);
    // Each runs on its own: the second's result may come while exec() waits
    // for the first's, and a job that deletes itself would be gone by then.
    first->setAutoDelete(false);
    second->setAutoDelete(false);
    QVERIFY(!first->exec());
    QVERIFY(!second->exec());
    // With automatic deletion off, the test has to delete both jobs itself.
    delete first;
    delete second;
}

void PackageStructureTest::packageUninstallRemovesWhatIsNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("removed");

    QTest::newRow("installed id") << "org.test.installed" << true;
    QTest::newRow("path that climbs out of the root") << "../org.test.installed" << false;
    QTest::newRow("not installed") << "org.test.other" << false;
    // The directory org.test.alias exists, but its metadata carries the id org.test.installed, so
    // the name matches the directory and not the package in it.
    QTest::newRow("directory whose metadata names another id") << "org.test.alias" << false;
}

void PackageStructureTest::packageUninstallRemovesWhatIsNamed()
{
    QFETCH(QString, name);
    QFETCH(bool, removed);

    const QString root = m_dir.filePath(QStringLiteral("root"));
    const QString installed = root + QLatin1String("/org.test.installed");
    // This is where root + "/../org.test.installed" leads. It holds a complete package with a
    // matching id, so a job that followed the path would find something to remove.
    const QString outside = m_dir.filePath(QStringLiteral("org.test.installed"));
    // Both packages are written anew for each row, since the first row removes the installed one
    // and the later rows check that it stays.
    QVERIFY(PackageFixture::writePackage(installed, QStringLiteral("org.test.installed")));
    QVERIFY(PackageFixture::writePackage(outside, QStringLiteral("org.test.installed")));
    QVERIFY(
        PackageFixture::writePackage(root + QLatin1String("/org.test.alias"), QStringLiteral("org.test.installed")));

    Package package(&m_structure);
    VJob *job = package.uninstall(name, root);
    QCOMPARE(job->exec(), removed);
    QCOMPARE(QFileInfo::exists(installed), !removed);
    QVERIFY(QFileInfo::exists(outside));
    QCOMPARE(package.path(), QString());
}

QTEST_GUILESS_MAIN(PackageStructureTest)
#include "tst_packagestructure.moc"

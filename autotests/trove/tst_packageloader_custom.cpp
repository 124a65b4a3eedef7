// A loader of the application's own, installed before anything asks for the
// default one. Its own program: the current loader is chosen once per process.
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <QTemporaryDir>
#include <QTest>

using namespace Trove;

namespace
{
class CustomStructure : public PackageStructure
{
public:
    CustomStructure()
        : PackageStructure(nullptr, QVariantList())
    {
    }
    void initPackage(Package *package) override
    {
        package->addFileDefinition("custom", QStringLiteral("custom.txt"), QString());
        package->setDefaultPackageRoot(QStringLiteral("custom/root/"));
    }
};

// Answers for one type itself and notes each name it is asked for, so that the tests can see when
// the hook is called.
class CustomLoader : public PackageLoader
{
public:
    CustomLoader() = default;
    ~CustomLoader() override = default;

    QStringList asked;

protected:
    Package internalLoadPackage(const QString &name) override
    {
        asked.append(name);
        // A package without a structure means that this loader has no answer, and loadPackage()
        // goes on to the standard lookup.
        return name == QLatin1String("Custom/Type") ? Package(&m_structure) : Package();
    }

private:
    // Packages handed out refer to this member, so it must live as long as they are in use.
    CustomStructure m_structure;
};
} // namespace

class CustomLoaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void ownPackages_data();
    void ownPackages();
    void standardLookupForOtherTypes();

private:
    QTemporaryDir m_dir;
    // Installed as the current loader for the rest of the process, so it is a member and not a
    // local of initTestCase().
    CustomLoader m_loader;
};

void CustomLoaderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(PackageFixture::writePackage(m_dir.path(), QStringLiteral("org.test.custom")));
    // Must come before the first call of self(), which would otherwise settle on the default
    // loader.
    PackageLoader::setPackageLoader(&m_loader);
    QCOMPARE(PackageLoader::self(), &m_loader);
}

void CustomLoaderTest::ownPackages_data()
{
    QTest::addColumn<bool>("withPath");
    QTest::newRow("without path") << false;
    QTest::newRow("with path") << true;
}

void CustomLoaderTest::ownPackages()
{
    QFETCH(bool, withPath);

    // The list grows over all rows. Cleared here, it shows that one load asks exactly once.
    m_loader.asked.clear();
    const Package package
        = PackageLoader::self()->loadPackage(QStringLiteral("Custom/Type"), withPath ? m_dir.path() : QString());
    QCOMPARE(m_loader.asked, QStringList { QStringLiteral("Custom/Type") });
    QVERIFY(package.hasValidStructure());
    QCOMPARE(package.defaultPackageRoot(), QStringLiteral("custom/root/"));
    QCOMPARE(package.path(), withPath ? m_dir.path() + QLatin1Char('/') : QString());
}

void CustomLoaderTest::standardLookupForOtherTypes()
{
    m_loader.asked.clear();
    const Package package = PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"), m_dir.path());
    // The application's loader is asked first even for a built-in type. The root checked below
    // then comes from the built-in structure.
    QCOMPARE(m_loader.asked, QStringList { QStringLiteral("Trove/Generic") });
    QCOMPARE(package.defaultPackageRoot(), QStringLiteral("trove/packages/"));
    QVERIFY(package.isValid());
}

QTEST_GUILESS_MAIN(CustomLoaderTest)
#include "tst_packageloader_custom.moc"

/*
 * Checks how package types are turned into structures and packages by the loader that
 * PackageLoader::self() returns. A type name goes in, the loader finds a structure among those it
 * keeps, its built-in ones or the plug-ins on the library paths, and the resulting Package is then
 * asked for its definitions, path and validity. The tests share that one loader and the structures
 * it keeps, so a test that deletes or replaces a structure has to leave the type loadable for the
 * next. The library paths are shared by the whole process too, and the plug-in directory must be
 * on them before a Test/ type is asked for.
 */
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace Trove;

namespace
{
// The root own/root/ differs from the built-in trove/genericqml/, so a package tells by its root
// which of the two structures set it up.
class OwnStructure : public PackageStructure
{
public:
    OwnStructure()
        : PackageStructure(nullptr, QVariantList())
    {
    }
    void initPackage(Package *package) override
    {
        package->setDefaultPackageRoot(QStringLiteral("own/root/"));
        package->addFileDefinition("own", QStringLiteral("own.txt"), QString());
    }
};

// A loader of its own, only to show what destroying a loader does; never current.
class ScratchLoader : public PackageLoader
{
public:
    ScratchLoader() = default;
    ~ScratchLoader() override = default;
};

// Takes the list by value and sorts the copy, so that a comparison does not depend on the order in
// which a package returns its keys.
QList<QByteArray> sorted(QList<QByteArray> list)
{
    std::sort(list.begin(), list.end());
    return list;
}
} // namespace

class PackageLoaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void builtInStructures_data();
    void builtInStructures();
    void genericDefinitions();
    void genericValidity_data();
    void genericValidity();
    void pluginStructures();
    void structuresAreKept();
    void deletedStructureIsReplaced();
    void knownStructureReplacesBuiltIn();
    void unknownType();
    void brokenPluginWarnsEachTime();
    void emptyTypeIsNotLookedUp();
    void loadPackageBinding();
    void setPackageLoaderTooLate();
    void loaderDeletesItsStructures();

private:
    // Shared by all the tests of the class, so each one that writes files uses a subdirectory name
    // of its own.
    QTemporaryDir m_dir;
};

void PackageLoaderTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCoreApplication::addLibraryPath(QStringLiteral(TROVE_TEST_PLUGIN_DIR));
}

void PackageLoaderTest::builtInStructures_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QString>("root");

    // The class name is wrapped in QByteArray because a bare literal is stored as a QString, which
    // would not match the column's type.
    QTest::newRow("generic") << "Trove/Generic" << QByteArray("Trove::GenericPackage") << "trove/packages/";
    QTest::newRow("generic QML") << "Trove/GenericQML" << QByteArray("Trove::GenericQMLPackage") << "trove/genericqml/";
}

void PackageLoaderTest::builtInStructures()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, className);
    QFETCH(QString, root);

    // Served with no plug-in at all: the library paths lead nowhere here.
    const QStringList paths = QCoreApplication::libraryPaths();
    QCoreApplication::setLibraryPaths({ m_dir.path() });
    PackageStructure *structure = PackageLoader::self()->loadPackageStructure(type);
    // Put back before the first check: a failing QVERIFY returns from the function at once, and
    // later tests would then run without the plug-in directory.
    QCoreApplication::setLibraryPaths(paths);

    QVERIFY(structure);
    QCOMPARE(QByteArray(structure->metaObject()->className()), className);
    // The structure has no QObject parent; the loader itself deletes it, as
    // loaderDeletesItsStructures() shows.
    QVERIFY(!structure->parent());
    QCOMPARE(PackageLoader::self()->loadPackage(type).defaultPackageRoot(), root);
}

void PackageLoaderTest::genericDefinitions()
{
    Package package = PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"));
    QCOMPARE(sorted(package.directories()),
        (QList<QByteArray> { "config", "data", "images", "scripts", "theme", "translations", "ui" }));
    // Only a key outside these three fails here. The loop does not demand that each of them is
    // defined.
    for (const QByteArray &file : package.files())
        QVERIFY2(QList<QByteArray>({ "mainconfigui", "mainconfigxml", "mainscript" }).contains(file), file.constData());
    // The generic type requires nothing by itself. Defining mainscript on this one package below
    // is what makes the file required.
    QCOMPARE(package.requiredFiles(), QList<QByteArray>());

    package.addFileDefinition("mainscript", QStringLiteral("ui/main.qml"), QStringLiteral("Main Script File"));
    QCOMPARE(package.requiredFiles(), QList<QByteArray> { "mainscript" });
    QCOMPARE(package.requiredDirectories(), QList<QByteArray>());
    QCOMPARE(package.name("config"), QStringLiteral("Configuration Definitions"));
    QCOMPARE(package.name("mainscript"), QStringLiteral("Main Script File"));
    const QStringList images { QStringLiteral("image/svg+xml"), QStringLiteral("image/png"),
        QStringLiteral("image/jpeg") };
    QCOMPARE(package.mimeTypes("images"), images);
    QCOMPARE(package.mimeTypes("theme"), images);

    const QString dir = m_dir.filePath(QStringLiteral("generic"));
    QVERIFY(PackageFixture::writePackage(dir, QStringLiteral("org.test.generic")));
    package.setPath(dir);
    QVERIFY(package.isValid());
    // The definition says ui/main.qml and the file is found below contents/, so the package puts
    // that prefix in front of the defined path.
    QCOMPARE(package.filePath("mainscript"), dir + QLatin1String("/contents/ui/main.qml"));
}

void PackageLoaderTest::genericValidity_data()
{
    QTest::addColumn<QStringList>("files"); // empty: no directory; an empty name: the directory alone
    QTest::addColumn<bool>("definesMainScript");
    QTest::addColumn<bool>("valid");

    const QStringList dataOnly { QStringLiteral("metadata.json"), QStringLiteral("contents/data/table.csv") };
    const QStringList withScript { QStringLiteral("metadata.json"), QStringLiteral("contents/ui/main.qml") };
    QTest::newRow("data only") << dataOnly << false << true;
    // One empty name makes the loop in genericValidity() run once and create the bare directory.
    // The empty list of the next row makes it run zero times, so that directory never exists.
    QTest::newRow("empty directory") << QStringList { QString() } << false << true;
    QTest::newRow("missing directory") << QStringList() << false << false;
    QTest::newRow("main script defined, data only") << dataOnly << true << false;
    QTest::newRow("main script defined and present") << withScript << true << true;
    QTest::newRow("main script present, not defined") << withScript << false << true;
}

void PackageLoaderTest::genericValidity()
{
    QFETCH(QStringList, files);
    QFETCH(bool, definesMainScript);
    QFETCH(bool, valid);

    // The row's tag goes into the directory name, for example "generic-data only", so that no row
    // sees the files of another.
    const QString dir = m_dir.filePath(QStringLiteral("generic-") + QString::fromLatin1(QTest::currentDataTag()));
    for (const QString &file : qAsConst(files))
        QVERIFY(file.isEmpty() ? QDir().mkpath(dir) : PackageFixture::writeFile(dir, file, "{}"));

    Package package = PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"));
    if (definesMainScript)
        package.addFileDefinition("mainscript", QStringLiteral("ui/main.qml"), QStringLiteral("Main Script File"));
    package.setPath(dir);
    QCOMPARE(package.isValid(), valid);
    // The last row follows two that define mainscript. Its false also shows that a definition
    // added to one package does not stay behind in the shared structure.
    QCOMPARE(package.isRequired("mainscript"), definesMainScript);
}

void PackageLoaderTest::pluginStructures()
{
    PackageStructure *structure = PackageLoader::self()->loadPackageStructure(QStringLiteral("Test/Guessed"));
    QVERIFY(structure);
    QCOMPARE(structure->metaObject()->className(), "RootedStructure");
    QVERIFY(!structure->parent());
    QCOMPARE(PackageLoader::self()->loadPackage(QStringLiteral("Test/Guessed")).defaultPackageRoot(),
        QStringLiteral("test/test_guessed/"));

    // The plug-in is given its metadata as its one argument.
    QVariantList args;
    // The plug-in's class is not declared here, so its method is called by name through the
    // meta-object. The call fails if the name or the return type does not match.
    QVERIFY(QMetaObject::invokeMethod(structure, "args", Q_RETURN_ARG(QVariantList, args)));
    QCOMPARE(args.size(), 1);
    QCOMPARE(
        args.constFirst().toMap().value(QStringLiteral("TroveStructure")).toString(), QStringLiteral("Test/Guessed"));
}

void PackageLoaderTest::structuresAreKept()
{
    PackageLoader *loader = PackageLoader::self();
    QCOMPARE(loader, PackageLoader::self());
    for (const QString &type : { QStringLiteral("Trove/Generic"), QStringLiteral("Test/Other") }) {
        PackageStructure *structure = loader->loadPackageStructure(type);
        QVERIFY(structure);
        // The same pointer must come back: the structure is kept after the first lookup and not
        // created again.
        QCOMPARE(loader->loadPackageStructure(type), structure);
        QVERIFY(loader->loadPackage(type).hasValidStructure());
    }
}

void PackageLoaderTest::deletedStructureIsReplaced()
{
    PackageLoader *loader = PackageLoader::self();
    QPointer<PackageStructure> first = loader->loadPackageStructure(QStringLiteral("Test/Guessed"));
    QVERIFY(first);
    // The name marks the first object. A new structure may be allocated at the address of the
    // deleted one, so comparing pointers would not prove that it is new.
    first->setObjectName(QStringLiteral("first"));
    Package orphan(first);
    delete first.data();
    // The package outlives its structure here and has to notice the deletion instead of using a
    // dangling pointer.
    QVERIFY(!orphan.hasValidStructure());

    PackageStructure *second = loader->loadPackageStructure(QStringLiteral("Test/Guessed"));
    QVERIFY(second);
    QCOMPARE(second->objectName(), QString());
    QCOMPARE(loader->loadPackageStructure(QStringLiteral("Test/Guessed")), second);
}

void PackageLoaderTest::knownStructureReplacesBuiltIn()
{
    PackageLoader *loader = PackageLoader::self();
    // Loaded first so that there is a structure to replace. The QPointer turns null if the loader
    // deletes it during the replacement.
    QPointer<PackageStructure> builtIn = loader->loadPackageStructure(QStringLiteral("Trove/GenericQML"));
    auto *own = new OwnStructure;
    loader->addKnownPackageStructure(QStringLiteral("Trove/GenericQML"), own);
    QCOMPARE(loader->loadPackageStructure(QStringLiteral("Trove/GenericQML")), own);
    QCOMPARE(loader->loadPackage(QStringLiteral("Trove/GenericQML")).defaultPackageRoot(), QStringLiteral("own/root/"));
    QVERIFY2(builtIn, "the replaced structure is not deleted");

    // A null structure takes the registered one out of use; the type loads afresh.
    loader->addKnownPackageStructure(QStringLiteral("Trove/GenericQML"), nullptr);
    PackageStructure *fresh = loader->loadPackageStructure(QStringLiteral("Trove/GenericQML"));
    QVERIFY(fresh);
    // Comparing addresses is sound here because own is still alive, so no new object can sit in
    // its place.
    QVERIFY(fresh != own);
    QCOMPARE(fresh->metaObject()->className(), "Trove::GenericQMLPackage");
    // Both structures were taken out of the loader's use without being deleted, so the test has to
    // delete them. The fresh one stays with the loader.
    delete own;
    delete builtIn.data();
}

void PackageLoaderTest::unknownType()
{
    QTest::ignoreMessage(QtWarningMsg, "Invalid metadata for package structure \"doesNotExist\"");
    QVERIFY(!PackageLoader::self()->loadPackageStructure(QStringLiteral("doesNotExist")));

    // The warning is expected a second time. An expected message that does not arrive fails the
    // test, so this also shows that the failed lookup is not remembered silently.
    QTest::ignoreMessage(QtWarningMsg, "Invalid metadata for package structure \"doesNotExist\"");
    const Package package = PackageLoader::self()->loadPackage(QStringLiteral("doesNotExist"), m_dir.path());
    QVERIFY(!package.hasValidStructure());
    QVERIFY(!package.isValid());
}

void PackageLoaderTest::brokenPluginWarnsEachTime()
{
    // The quotes belong to the message, and the reason is matched by .+ because its wording comes
    // from the system's library loader.
    const QRegularExpression warning(
        QStringLiteral("^\"Could not load installer for package of type Test/Broken. Error reported was: .+\"$"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(!PackageLoader::self()->loadPackageStructure(QStringLiteral("Test/Broken")));
    }
}

void PackageLoaderTest::emptyTypeIsNotLookedUp()
{
    const PackageFixture::MessageLog log;
    const Package package = PackageLoader::self()->loadPackage(QString(), m_dir.path());
    QVERIFY(!package.hasValidStructure());
    // A directory was passed, but without a structure the package does not take the path.
    QCOMPARE(package.path(), QString());
    // Unlike an unknown type, an empty one must not even cause a warning.
    QCOMPARE(log.messages(QtWarningMsg), QStringList());
}

void PackageLoaderTest::loadPackageBinding()
{
    const QString dir = m_dir.filePath(QStringLiteral("bound"));
    QVERIFY(PackageFixture::writePackage(dir, QStringLiteral("org.test.bound")));

    const Package unbound = PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"), QString());
    QVERIFY(unbound.hasValidStructure());
    QCOMPARE(unbound.path(), QString());

    const Package bound = PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"), dir);
    // The path comes back with a slash at its end, although dir was given without one.
    QCOMPARE(bound.path(), dir + QLatin1Char('/'));
    QCOMPARE(bound.metadata().pluginId(), QStringLiteral("org.test.bound"));
    QVERIFY(bound.isValid());
}

void PackageLoaderTest::setPackageLoaderTooLate()
{
    // This call makes sure that a current loader exists, even when this test is run alone. From
    // then on setPackageLoader() has no effect.
    PackageLoader *current = PackageLoader::self();
    ScratchLoader other;
    PackageLoader::setPackageLoader(&other);
    QCOMPARE(PackageLoader::self(), current);
}

void PackageLoaderTest::loaderDeletesItsStructures()
{
    QPointer<PackageStructure> created;
    QPointer<PackageStructure> given = new OwnStructure;
    {
        ScratchLoader loader;
        created = loader.loadPackageStructure(QStringLiteral("Trove/Generic"));
        loader.addKnownPackageStructure(QStringLiteral("Own/Type"), given);
        QVERIFY(created);
        // Each loader keeps structures of its own. If this one were shared, destroying the scratch
        // loader would delete it under the current loader.
        QVERIFY(created != PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    }
    // Both kinds are gone with the loader: the structure it created and the one handed to it by
    // addKnownPackageStructure().
    QVERIFY(!created);
    QVERIFY(!given);
}

// The main function creates a QCoreApplication, which the library paths need, and no GUI
// application.
QTEST_GUILESS_MAIN(PackageLoaderTest)
#include "tst_packageloader.moc"

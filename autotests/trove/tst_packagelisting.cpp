/*
 * Installs and hand-written metadata files are set up in temporary directories, and the package
 * loader's listings are checked against the identifiers expected from them. A test either passes
 * its own root below the temporary directory, or registers a type with a relative root and writes
 * below the data locations, where location 0 comes before location 1. The loader, its cache and
 * the files in the data locations are shared by the whole process, so what one test leaves there
 * is visible to the next. The test of the empty type relies on that, and the cache test relies on
 * the clock started in initTestCase().
 */
#include "packagefixture.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>

#include <vcoreaddons/vjob.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace Trove;
using PackageFixture::dataLocation;
using PackageFixture::metadataJson;
using PackageFixture::writeFile;

namespace
{
// Gives a type a root of its own and nothing else. The root is relative, such as "test/two/", and
// the tests write their packages below it in each data location they use.
class RootedStructure : public PackageStructure
{
public:
    explicit RootedStructure(const QString &root)
        : PackageStructure(nullptr, QVariantList())
        , m_root(root)
    {
    }
    void initPackage(Package *package) override { package->setDefaultPackageRoot(m_root); }

private:
    const QString m_root;
};

// Order and duplicates are kept, so a comparison with the result also checks which record came
// first and that none came twice.
QStringList pluginIds(const QList<VPluginMetaData> &records)
{
    QStringList ids;
    for (const VPluginMetaData &record : records)
        ids.append(record.pluginId());
    return ids;
}

// For comparisons where the order within one root is not part of the test. The list is taken by
// value, so the caller's order is untouched.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The identifier serves as the name too. No package type is written, so a type filter lets such a
// record through.
QByteArray desktopMetadata(const QString &pluginId)
{
    return "[Desktop Entry]\nName=" + pluginId.toUtf8() + "\nX-VPlugin-Id=" + pluginId.toUtf8() + "\n";
}

// Creates what one entry of a layout describes: "path=json:ID", "path=desktop:ID",
// "path=link:TARGET" (a symbolic link) or "path=raw text".
bool writeEntry(const QString &root, const QString &entry)
{
    // Split at the first '=' alone: "p/metadata.json=link:real.json" gives the path
    // "p/metadata.json" and the content "link:real.json". A later '=' stays in the content, and an
    // entry that ends in '=' makes an empty file.
    const QString path = entry.section(QLatin1Char('='), 0, 0);
    const QString what = entry.section(QLatin1Char('='), 1);
    if (what.startsWith(QLatin1String("json:")))
        return writeFile(root, path, metadataJson(what.mid(5)));
    if (what.startsWith(QLatin1String("desktop:")))
        return writeFile(root, path, desktopMetadata(what.mid(8)));
    if (what.startsWith(QLatin1String("link:"))) {
        const QString link = root + QLatin1Char('/') + path;
        // The link's directory has to exist before the link can be made. The target is stored as
        // written, so a relative one counts from the link's directory: "../elsewhere/real.json" in
        // p leads to elsewhere/real.json beside p.
        return QDir().mkpath(QFileInfo(link).absolutePath()) && QFile::link(what.mid(5), link);
    }
    return writeFile(root, path, what.toUtf8());
}
} // namespace

// Qt Test runs the private slots in the order they are declared, so moving one changes which files
// and which cache state the later ones meet.
class PackageListingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void nothingInstalled();
    void genericRootInEveryLocation();
    void duplicatesAcrossLocations();
    void layouts_data();
    void layouts();
    void typeFilter();
    void skippedRecordLeavesItsId();
    void unknownTypeSearchesUnderItsName();
    void emptyTypeSearchesEverything();
    void installsShowAtOnce();
    // Last: after the cache window the cache stays off for the process.
    void cacheWindow();

private:
    // An absolute path, to be passed as the package root so that a listing looks there and not in
    // the data locations.
    QString rootFor(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    void registerType(const QString &type, const QString &root)
    {
        PackageLoader::self()->addKnownPackageStructure(type, new RootedStructure(root));
    }

    QTemporaryDir m_dir;
    // Started after the first listing has returned, so it runs slightly behind the loader's own
    // time and a wait based on it errs on the long side.
    QElapsedTimer m_sinceFirstListing;
};

void PackageListingTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A root that does not exist gives an empty list. This has to be the first listing of the
    // process, since cacheWindow() counts its wait from here.
    QCOMPARE(
        PackageLoader::self()->listPackages(QStringLiteral("Test/Start"), rootFor("start")), QList<VPluginMetaData>());
    m_sinceFirstListing.start();
}

void PackageListingTest::nothingInstalled()
{
    registerType(QStringLiteral("Test/Nothing"), QStringLiteral("test/nothing/"));
    QVERIFY(PackageLoader::self()->listPackages(QStringLiteral("Test/Nothing")).isEmpty());
}

void PackageListingTest::genericRootInEveryLocation()
{
    // One package names the generic type and the other names none; both belong in the listing.
    QVERIFY(writeFile(dataLocation(0), QStringLiteral("trove/packages/org.test.user/metadata.json"),
        metadataJson(QStringLiteral("org.test.user"), QStringLiteral("Trove/Generic"))));
    QVERIFY(writeFile(dataLocation(1), QStringLiteral("trove/packages/org.test.system/metadata.json"),
        metadataJson(QStringLiteral("org.test.system"))));
    QVERIFY(writeFile(dataLocation(1), QStringLiteral("trove/genericqml/org.test.qml/metadata.json"),
        metadataJson(QStringLiteral("org.test.qml"))));

    // Compared unsorted on purpose: the record from data location 0 must come before the one from
    // location 1.
    QCOMPARE(pluginIds(PackageLoader::self()->listPackages(QStringLiteral("Trove/Generic"))),
        (QStringList { QStringLiteral("org.test.user"), QStringLiteral("org.test.system") }));
    QCOMPARE(pluginIds(PackageLoader::self()->listPackages(QStringLiteral("Trove/GenericQML"))),
        QStringList { QStringLiteral("org.test.qml") });
}

// The identifier b lies in both locations. The copy in location 0 hides the other, even though it
// names no type and the hidden one names the right type.
void PackageListingTest::duplicatesAcrossLocations()
{
    const QString type = QStringLiteral("Test/Two");
    registerType(type, QStringLiteral("test/two/"));
    const QString user = dataLocation(0) + QLatin1String("/test/two/");
    const QString system = dataLocation(1) + QLatin1String("/test/two/");
    QVERIFY(writeFile(user, QStringLiteral("a/metadata.json"), metadataJson(QStringLiteral("a"), type)));
    QVERIFY(writeFile(user, QStringLiteral("b/metadata.json"), metadataJson(QStringLiteral("b"))));
    QVERIFY(writeFile(system, QStringLiteral("b/metadata.json"), metadataJson(QStringLiteral("b"), type)));
    QVERIFY(writeFile(system, QStringLiteral("d/metadata.json"), metadataJson(QStringLiteral("d"), type)));

    const QList<VPluginMetaData> records = PackageLoader::self()->listPackages(type);
    QCOMPARE(
        sorted(pluginIds(records)), (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("d") }));
    // The order of a and b within one location is left open, but d is the one new record of the
    // second location and so must come last.
    QCOMPARE(pluginIds(records).constLast(), QStringLiteral("d"));
    for (const VPluginMetaData &record : records) {
        if (record.pluginId() == QLatin1String("b"))
            QVERIFY2(record.metaDataFileName().startsWith(user), qPrintable(record.metaDataFileName()));
    }
}

void PackageListingTest::layouts_data()
{
    // The identifiers of a row must be given in sorted order, because layouts() sorts the result
    // but not the expectation.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("ids");

    QTest::newRow("both metadata files") << QStringList { QStringLiteral("p/metadata.json=json:one"),
        QStringLiteral("p/metadata.desktop=desktop:one") }
                                         << QStringList { QStringLiteral("one") };
    // Read as the installer reads it: the desktop file first.
    QTest::newRow("both metadata files, different ids") << QStringList {
        QStringLiteral("p/metadata.json=json:fromjson"), QStringLiteral("p/metadata.desktop=desktop:fromdesktop")
    } << QStringList { QStringLiteral("fromdesktop") };
    // The link leads out of p, so p gives no record. The target gives none either, as real.json is
    // not a metadata file name.
    QTest::newRow("metadata file linked from outside the package")
        << QStringList { QStringLiteral("elsewhere/real.json=json:outside"),
               QStringLiteral("p/metadata.json=link:../elsewhere/real.json") }
        << QStringList();
    QTest::newRow("metadata file linked inside the package") << QStringList { QStringLiteral("p/real.json=json:inside"),
        QStringLiteral("p/metadata.json=link:real.json") } << QStringList { QStringLiteral("inside") };
    // The directory is not taken for the file it is named after, but it is still entered, and the
    // file inside it counts.
    QTest::newRow("directory named like a metadata file")
        << QStringList { QStringLiteral("p/metadata.json/metadata.json=json:inner") }
        << QStringList { QStringLiteral("inner") };
    QTest::newRow("desktop file") << QStringList { QStringLiteral("p/metadata.desktop=desktop:org.test.desktop") }
                                  << QStringList { QStringLiteral("org.test.desktop") };
    // The search goes on below a package it has found, so the inner one is listed as well.
    QTest::newRow("nested package") << QStringList { QStringLiteral("p/metadata.json=json:outer"),
        QStringLiteral("p/contents/inner/metadata.json=json:inner") }
                                    << QStringList { QStringLiteral("inner"), QStringLiteral("outer") };
    QTest::newRow("nested copy of the same id") << QStringList { QStringLiteral("p/metadata.json=json:same"),
        QStringLiteral("p/contents/metadata.json=json:same") }
                                                << QStringList { QStringLiteral("same") };
    QTest::newRow("installer's hidden staging and lock")
        << QStringList { QStringLiteral(".trove-staging-Ab12Cd/staged/metadata.json=json:staged"),
               QStringLiteral(".trove-backup-x/metadata.json=json:backup"), QStringLiteral(".trove.lock="),
               QStringLiteral("p/metadata.json=json:installed") }
        << QStringList { QStringLiteral("installed") };
    // Hidden directories are skipped at any depth, not just directly below the root.
    QTest::newRow("hidden directory inside a package")
        << QStringList { QStringLiteral("p/.git/metadata.json=json:hidden") } << QStringList();
    QTest::newRow("name in another case")
        << QStringList { QStringLiteral("p/METADATA.JSON=json:upper") } << QStringList { QStringLiteral("upper") };
    // The desktop format is tied to the exact lower-case name. In any other case the name still
    // matches, but the content is parsed as JSON: p fails on that and is left out, while q holds
    // JSON and is listed.
    QTest::newRow("desktop name in another case is read as JSON") << QStringList {
        QStringLiteral("p/Metadata.Desktop=desktop:nojson"), QStringLiteral("q/Metadata.Desktop=json:isjson")
    } << QStringList { QStringLiteral("isjson") };
    QTest::newRow("invalid metadata") << QStringList { QStringLiteral("p/metadata.json={ not json") } << QStringList();
    QTest::newRow("other file names") << QStringList { QStringLiteral("p/metadata.json.bak=json:backup") }
                                      << QStringList();
}

void PackageListingTest::layouts()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, ids);

    // Each row gets a root named after its tag, so neither files nor cached listings of one row
    // reach another.
    const QString root = m_dir.filePath(QStringLiteral("layout-") + QString::fromLatin1(QTest::currentDataTag()));
    for (const QString &entry : qAsConst(entries))
        QVERIFY2(writeEntry(root, entry), qPrintable(entry));
    // The tool's listing of identifiers alone searches first, while nothing is cached.
    const QStringList idsAlone = PackageLoader::self()->listPackageIds(QString(), root);
    const QList<VPluginMetaData> records = PackageLoader::self()->listPackages(QString(), root);
    QCOMPARE(sorted(pluginIds(records)), ids);
    // Unsorted on both sides: the two listings must agree in order as well as in content.
    QCOMPARE(idsAlone, pluginIds(records));
}

void PackageListingTest::typeFilter()
{
    const QString root = rootFor("typed");
    const QString type = QStringLiteral("Test/Typed");
    QVERIFY(writeFile(root, QStringLiteral("mine/metadata.json"), metadataJson(QStringLiteral("mine"), type)));
    QVERIFY(writeFile(root, QStringLiteral("untyped/metadata.json"), metadataJson(QStringLiteral("untyped"))));
    QVERIFY(writeFile(root, QStringLiteral("other/metadata.json"),
        metadataJson(QStringLiteral("other"), QStringLiteral("Other/Type"))));
    // A linked directory is not entered.
    const QString outside = rootFor("typed-outside");
    QVERIFY(writeFile(outside, QStringLiteral("metadata.json"), metadataJson(QStringLiteral("outsider"))));
    // The outsider names no type and would pass the filter, so its absence below shows that the
    // link was not followed.
    QVERIFY(QFile::link(outside, root + QLatin1String("/mine/contents")));

    PackageLoader *loader = PackageLoader::self();
    QCOMPARE(sorted(PackageLoader::self()->listPackageIds(type, root)),
        (QStringList { QStringLiteral("mine"), QStringLiteral("untyped") }));
    QCOMPARE(sorted(pluginIds(loader->listPackages(type, root))),
        (QStringList { QStringLiteral("mine"), QStringLiteral("untyped") }));
    // Types are compared with case: "test/typed" does not match the package of type "Test/Typed",
    // which leaves the one without a type.
    QCOMPARE(
        pluginIds(loader->listPackages(QStringLiteral("test/typed"), root)), QStringList { QStringLiteral("untyped") });
    // An empty type filters nothing, so mine, untyped and other are listed. Entering the linked
    // directory would make it four.
    QCOMPARE(loader->listPackages(QString(), root).size(), 3);

    QCOMPARE(pluginIds(loader->findPackages(type, root)), pluginIds(loader->listPackages(type, root)));
    const auto onlyMine = [](const VPluginMetaData &record) { return record.pluginId() == QLatin1String("mine"); };
    QCOMPARE(pluginIds(loader->findPackages(type, root, onlyMine)), QStringList { QStringLiteral("mine") });
}

// A record dropped for its type must not claim its identifier. The x in location 0 is of another
// type, so the x in location 1 has to appear, unlike b in duplicatesAcrossLocations(), where the
// first copy passes the filter.
void PackageListingTest::skippedRecordLeavesItsId()
{
    const QString type = QStringLiteral("Test/Three");
    registerType(type, QStringLiteral("test/three/"));
    QVERIFY(writeFile(dataLocation(0), QStringLiteral("test/three/x/metadata.json"),
        metadataJson(QStringLiteral("x"), QStringLiteral("Other/Type"))));
    QVERIFY(writeFile(
        dataLocation(1), QStringLiteral("test/three/x/metadata.json"), metadataJson(QStringLiteral("x"), type)));

    const QList<VPluginMetaData> records = PackageLoader::self()->listPackages(type);
    QCOMPARE(pluginIds(records), QStringList { QStringLiteral("x") });
    QVERIFY(records.constFirst().metaDataFileName().startsWith(dataLocation(1)));
}

// Without a registered structure the type's name itself serves as the directory below the data
// locations.
void PackageListingTest::unknownTypeSearchesUnderItsName()
{
    QVERIFY(
        writeFile(dataLocation(0), QStringLiteral("Unknown/Type/u/metadata.json"), metadataJson(QStringLiteral("u"))));
    // Has to come before the listing that warns. Qt Test also fails the test if the message does
    // not arrive, so the text must match exactly.
    QTest::ignoreMessage(QtWarningMsg, "Invalid metadata for package structure \"Unknown/Type\"");
    QCOMPARE(pluginIds(PackageLoader::self()->listPackages(QStringLiteral("Unknown/Type"))),
        QStringList { QStringLiteral("u") });
}

void PackageListingTest::emptyTypeSearchesEverything()
{
    QVERIFY(writeFile(dataLocation(1), QStringLiteral("anywhere/deep/er/metadata.json"),
        metadataJson(QStringLiteral("org.test.anywhere"))));
    QTest::ignoreMessage(QtWarningMsg, "Invalid metadata for package structure \"\"");
    const QStringList ids = pluginIds(PackageLoader::self()->listPackages(QString()));
    // Apart from the first, these identifiers were written by earlier tests, so this one fails
    // when run alone. Each must occur once, although b and x lie in both locations. Other packages
    // may be listed too, hence no comparison of the whole list.
    for (const char *id : { "org.test.anywhere", "org.test.user", "org.test.system", "a", "b", "d", "x", "u" })
        QVERIFY2(ids.count(QString::fromLatin1(id)) == 1, id);
}

void PackageListingTest::installsShowAtOnce()
{
    const QString type = QStringLiteral("Test/Installed");
    auto *structure = new RootedStructure(QStringLiteral("test/installed/"));
    PackageLoader::self()->addKnownPackageStructure(type, structure);
    const auto listed = [&type] { return PackageLoader::self()->listPackages(type).size(); };
    // Puts the empty result into the cache. If an install did not make the loader drop it, the
    // next count would still be 0.
    QCOMPARE(listed(), 0);

    // Builds a source package outside the data locations and installs it without naming a root, so
    // it goes to the structure's default root in data location 0. exec() blocks until the job ends
    // and returns whether it succeeded.
    const auto install = [structure, this](const QString &pluginId) {
        const QString source = m_dir.filePath(QStringLiteral("sources/") + pluginId);
        PackageFixture::writePackage(source, pluginId);
        Package package(structure);
        return package.install(source)->exec();
    };
    QVERIFY(install(QStringLiteral("org.test.one")));
    QCOMPARE(listed(), 1);
    QVERIFY(install(QStringLiteral("org.test.two")));
    QVERIFY(install(QStringLiteral("org.test.three")));
    QCOMPARE(listed(), 3);
    // A second install of the same identifier fails and must leave the count at 3.
    QVERIFY2(!install(QStringLiteral("org.test.two")), "already installed");
    QCOMPARE(listed(), 3);
    QVERIFY(install(QStringLiteral("org.test.four")));
    QCOMPARE(listed(), 4);
    QVERIFY(QFileInfo(dataLocation(0) + QLatin1String("/test/installed/org.test.four/metadata.json")).isFile());

    Package installed(structure);
    // The empty root again means the default one. A removal has to show up as promptly as an
    // install.
    QVERIFY(installed.uninstall(QStringLiteral("org.test.one"), QString())->exec());
    QCOMPARE(listed(), 3);
}

// Shows a listing answered from the cache, then one after the window has passed. The tests before
// this must finish within the window, or the stale answer expected first would not come.
void PackageListingTest::cacheWindow()
{
    const QString root = rootFor("window");
    QVERIFY(QDir().mkpath(root));
    PackageLoader *loader = PackageLoader::self();
    QVERIFY(loader->listPackages(QString(), root).isEmpty());

    // Written directly rather than through an install, so the loader has no notice of it.
    QVERIFY(writeFile(root, QStringLiteral("early/metadata.json"), metadataJson(QStringLiteral("early"))));
    QVERIFY2(loader->listPackages(QString(), root).isEmpty(), "answered from the cache");
    // Another type with the same root is not served from the cached answer: it is searched anew
    // and finds the file.
    QCOMPARE(
        pluginIds(loader->listPackages(QStringLiteral("Test/Other"), root)), QStringList { QStringLiteral("early") });

    // Waits for what is left of 22 seconds since the first listing: after 5000 ms it waits 17000
    // ms more, and after 22000 ms or longer not at all, as qMax keeps the value from going
    // negative.
    QTest::qWait(int(qMax<qint64>(0, 22000 - m_sinceFirstListing.elapsed())));
    QCOMPARE(pluginIds(loader->listPackages(QString(), root)), QStringList { QStringLiteral("early") });
    QVERIFY(writeFile(root, QStringLiteral("late/metadata.json"), metadataJson(QStringLiteral("late"))));
    // The listing just before would have been cached within the window, and late would then be
    // missing here.
    QCOMPARE(sorted(pluginIds(loader->listPackages(QString(), root))),
        (QStringList { QStringLiteral("early"), QStringLiteral("late") }));
}

QTEST_GUILESS_MAIN(PackageListingTest)
#include "tst_packagelisting.moc"

// The record that an install writes with the package (for a directory and an
// archive, for an upgrade, and for a package installed before records
// existed), the previous version that an update keeps, and the rollback.
#include "buslistener.h"
#include "installfixtures.h"

#include <trove/package.h>
#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagerecord.h>
#include <trove/packagestructure.h>
#include <trove/packageverification.h>

#include <vcoreaddons/vjob.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QCryptographicHash>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace InstallFixtures;
using Trove::Package;
using Trove::PackageRecord;
using Trove::PackageVerification;

// Each test runs real jobs below a directory of its own and reads the outcome back from disk.
// installed() and previous() name the two places a version can be, and the tests follow versions
// such as 1.1 and 1.2 as they move between them.
class tst_InstalledRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void installWritesRecord_data();
    void installWritesRecord();
    void upgradeWritesNewRecord();
    void packageWithoutRecordUpgrades();
    void updateKeepsPreviousVersion();
    void updateWithoutKeeping();
    void rollbackAndBack();
    void rollbackWithoutPreviousVersion();
    void removalRemovesPreviousVersion();
    void packageWithoutRecordRollsBack();
    void cleanUpKeepsPreviousVersion();

private:
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    //! A package directory "src/<id>-<version>" of type Trove/Generic, with hidden files.
    QString writeSource(const QString &version);
    //! Runs a job of a package of type Trove/Generic to its end; its error code.
    int install(const QString &src, bool update = false);
    QString root() const { return work(QStringLiteral("root")); }
    QString installed() const { return root() + QStringLiteral("/org.example.rec"); }
    // The kept version lies in the same root under the same id, below a hidden directory, so one
    // id has room for one kept version.
    QString previous() const { return root() + QStringLiteral("/.trove.previous/org.example.rec"); }
    //! Runs a rollback of the package to its end: its error code and text.
    QPair<int, QString> rollback();
    //! The version of the package at path, by its metadata.
    static QString versionAt(const QString &path);

    // A pointer, so that init() can replace the directory: assigning a new one deletes the old
    // tree with all that the last test installed. It is null until init() has run.
    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_InstalledRecord::initTestCase()
{
    // Points the standard locations of Qt at its test directories, so that code which asks for
    // them leaves the data of the real user alone.
    QStandardPaths::setTestModeEnabled(true);
}

// Qt Test runs this before each test function and each row of installWritesRecord(), so no test
// sees the packages of another.
void tst_InstalledRecord::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    // The switch is static and outlives a test. updateWithoutKeeping() turns it off, and without
    // this line the tests that run after it would find no previous version.
    Trove::PackageJob::setKeepPreviousVersion(true);
}

// The version is part of the directory name, so that sources of several versions exist side by
// side in one test. The trees differ by a file named after the version as well: 1.2 gets
// contents/ui/1.2.qml, which the list in installWritesRecord() counts on.
QString tst_InstalledRecord::writeSource(const QString &version)
{
    const QString dir = work(QStringLiteral("src/org.example.rec-") + version);
    writePackage(dir, metadataJson(QStringLiteral("org.example.rec"), version));
    writeFile(dir + QStringLiteral("/contents/ui/") + version + QStringLiteral(".qml"), version.toUtf8());
    return dir;
}

// Makes a new package object for each job, so nothing carries over from an earlier call but what
// is on disk. The error is read once exec() has returned; 0 means success.
int tst_InstalledRecord::install(const QString &src, bool update)
{
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    VJob *job = update ? package.update(src, root()) : package.install(src, root());
    job->exec();
    return job->error();
}

// A job that succeeds must also leave the package object bound to the installed path, slash at the
// end included. If it does not, the code is -1 and the text names the path, so a caller that
// compares with 0 and an empty text fails and shows where the package went.
QPair<int, QString> tst_InstalledRecord::rollback()
{
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    VJob *job = package.rollback(QStringLiteral("org.example.rec"), root());
    job->exec();
    if (job->error() == 0 && package.path() != installed() + QLatin1Char('/')) {
        return { -1, QStringLiteral("the package is bound to ") + package.path() };
    }
    return { job->error(), job->errorText() };
}

// Reads metadata.json without the record, so that it works for a package that has none and can
// contradict a record that is wrong.
QString tst_InstalledRecord::versionAt(const QString &path)
{
    return VPluginMetaData::fromJsonFile(path + QStringLiteral("/metadata.json")).version();
}

void tst_InstalledRecord::installWritesRecord_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << QStringLiteral("directory");
    QTest::newRow("zip") << QStringLiteral("zip");
    QTest::newRow("tar.gz, single top folder") << QStringLiteral("tar.gz");
}

void tst_InstalledRecord::installWritesRecord()
{
    QFETCH(QString, kind);
    const QString source = writeSource(QStringLiteral("1.2"));
    QString src = source;
    if (kind != QLatin1String("directory")) {
        src = work(QStringLiteral("rec.") + kind);
        QVERIFY(makeArchive(kind, source, src, kind == QLatin1String("tar.gz")));
    }
    // One second early, in case the record keeps whole seconds: an install at 12:00:00.700 stored
    // as 12:00:00 would otherwise lie before a start at 12:00:00.650.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(install(src), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const PackageRecord record = PackageRecord::read(installed());
    QVERIFY2(record.isValid(), qPrintable(record.errorString()));
    QCOMPARE(record.pluginId(), QStringLiteral("org.example.rec"));
    QCOMPARE(record.version(), QStringLiteral("1.2"));
    QCOMPARE(record.packageType(), QStringLiteral("Trove/Generic"));
    QVERIFY(record.installTime() >= before && record.installTime() <= after);
    // The path as it was given to the job, so for an archive the archive itself and not a place it
    // was unpacked to.
    QCOMPARE(record.sourceFile(), src);
    // A directory is no single run of bytes and so has no digest; that of an archive is the raw
    // SHA-256 of the file.
    if (kind == QLatin1String("directory")) {
        QCOMPARE(record.source(), PackageRecord::Source::Directory);
        QVERIFY(record.sourceDigest().isEmpty());
    } else {
        QCOMPARE(record.source(), PackageRecord::Source::Archive);
        QCOMPARE(record.sourceDigest(), QCryptographicHash::hash(readFile(src), QCryptographicHash::Sha256));
    }
    QVERIFY(record.signerKeyId().isEmpty());

    // Every entry that was installed, none of the hidden ones that were not.
    QStringList paths;
    for (const Trove::PackageRecordEntry &entry : record.entries()) {
        paths << QString::fromUtf8(entry.path);
    }
    // The list is not sorted here, so the order of the record is checked too. Directories are
    // entries of their own and come before what they hold, and the record does not list itself.
    QCOMPARE(paths,
        QStringList({ QStringLiteral("contents"), QStringLiteral("contents/images"),
            QStringLiteral("contents/images/image-1.svg"), QStringLiteral("contents/ui"),
            QStringLiteral("contents/ui/1.2.qml"), QStringLiteral("contents/ui/main.qml"),
            QStringLiteral("metadata.json") }));
    // A new scan of the tree has to agree entry by entry, which ties the record to what is on disk
    // and not to what the source held.
    QCOMPARE(record.entries(), PackageRecord::scan(installed()).entries());
    QVERIFY(PackageVerification::verify(installed()).isIntact());

    // Hidden, as every working entry of trove: the package is listed, and its
    // digest is its source's.
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    package.setPath(installed());
    QVERIFY(package.isValid());
    Package sourcePackage(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    sourcePackage.setPath(source);
    // The source has hidden files and the installed tree has a record, yet the digests agree,
    // because neither counts towards the digest.
    QCOMPARE(
        package.cryptographicHash(QCryptographicHash::Sha1), sourcePackage.cryptographicHash(QCryptographicHash::Sha1));
    const QList<VPluginMetaData> listed
        = Trove::PackageLoader::self()->listPackages(QStringLiteral("Trove/Generic"), root());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().pluginId(), QStringLiteral("org.example.rec"));
}

void tst_InstalledRecord::upgradeWritesNewRecord()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    const QString newer = work(QStringLiteral("rec-1.2.zip"));
    QVERIFY(makeArchive(QStringLiteral("zip"), writeSource(QStringLiteral("1.2")), newer, false));
    QCOMPARE(install(newer, true), 0);

    const PackageRecord record = PackageRecord::read(installed());
    QCOMPARE(record.version(), QStringLiteral("1.2"));
    QCOMPARE(record.sourceFile(), newer);
    QCOMPARE(record.entries(), PackageRecord::scan(installed()).entries());
    QVERIFY(PackageVerification::verify(installed()).isIntact());
    QCOMPARE(leftovers(root()), QStringList());
}

// A package installed by a release that wrote no record lists, upgrades and
// verifies as "no record" until its upgrade writes one.
void tst_InstalledRecord::packageWithoutRecordUpgrades()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QVERIFY(QFile::remove(installed() + QLatin1Char('/') + PackageRecord::fileName()));
    QCOMPARE(PackageVerification::verify(installed()).result(), PackageVerification::Result::NoRecord);
    QCOMPARE(Trove::PackageLoader::self()->listPackages(QStringLiteral("Trove/Generic"), root()).size(), 1);

    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    QCOMPARE(PackageRecord::read(installed()).version(), QStringLiteral("1.2"));
    QVERIFY(PackageVerification::verify(installed()).isIntact());
}

// At most one previous version, with its record, hidden from the listing.
void tst_InstalledRecord::updateKeepsPreviousVersion()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QVERIFY(!QFileInfo::exists(previous()));
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    QCOMPARE(versionAt(installed()), QStringLiteral("1.2"));
    QCOMPARE(versionAt(previous()), QStringLiteral("1.1"));
    QCOMPARE(PackageRecord::read(previous()).version(), QStringLiteral("1.1"));
    // Still intact at another path, so the entries of a record cannot depend on where the package
    // lies.
    QVERIFY(PackageVerification::verify(previous()).isIntact());

    // Now 1.2 takes the place of 1.1, which is gone for good.
    QCOMPARE(install(writeSource(QStringLiteral("1.3")), true), 0);
    QCOMPARE(versionAt(installed()), QStringLiteral("1.3"));
    QCOMPARE(versionAt(previous()), QStringLiteral("1.2"));
    QCOMPARE(QDir(root() + QStringLiteral("/.trove.previous")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("org.example.rec") });
    QCOMPARE(leftovers(root()), QStringList());
    const QList<VPluginMetaData> listed
        = Trove::PackageLoader::self()->listPackages(QStringLiteral("Trove/Generic"), root());
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().version(), QStringLiteral("1.3"));
}

// Not keeping the replaced version drops the one kept before too: a
// rollback never brings back a version older than the one replaced.
void tst_InstalledRecord::updateWithoutKeeping()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    QVERIFY(QFileInfo(previous()).isDir());
    // Were 1.1 to stay, a rollback from 1.3 would jump past 1.2, the version that was replaced.
    Trove::PackageJob::setKeepPreviousVersion(false);
    QCOMPARE(install(writeSource(QStringLiteral("1.3")), true), 0);
    QCOMPARE(versionAt(installed()), QStringLiteral("1.3"));
    QVERIFY(!QFileInfo::exists(previous()));
    QCOMPARE(leftovers(root()), QStringList());
}

// A rollback swaps the two versions instead of using the kept one up, so a second rollback undoes
// the first: 1.1 comes back with 1.2 kept, then 1.2 with 1.1 kept.
void tst_InstalledRecord::rollbackAndBack()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    // Set up after both installs, so that their signals are not among those counted below.
    BusListener bus;

    QCOMPARE(rollback(), qMakePair(0, QString()));
    QCOMPARE(versionAt(installed()), QStringLiteral("1.1"));
    QCOMPARE(versionAt(previous()), QStringLiteral("1.2"));
    QCOMPARE(PackageRecord::read(installed()).version(), QStringLiteral("1.1"));
    QVERIFY(PackageVerification::verify(installed()).isIntact());
    QVERIFY(PackageVerification::verify(previous()).isIntact());
    // As an upgrade that replaces: the version that goes, then the one that comes.
    QList<BusListener::Signal> received = bus.settle(2);
    QCOMPARE(received.size(), 2);
    QCOMPARE(received.at(0).member, QStringLiteral("packageUninstalled"));
    QCOMPARE(received.at(1).member, QStringLiteral("packageInstalled"));
    for (const BusListener::Signal &signal : received) {
        QCOMPARE(signal.path, QStringLiteral("/Trove/Trove/Generic"));
        QCOMPARE(signal.arguments, QVariantList { QStringLiteral("org.example.rec") });
    }

    QCOMPARE(rollback(), qMakePair(0, QString()));
    QCOMPARE(versionAt(installed()), QStringLiteral("1.2"));
    QCOMPARE(versionAt(previous()), QStringLiteral("1.1"));
    // Two and not four: the signals of the first rollback were handed out by the earlier settle().
    QCOMPARE(bus.settle(2).size(), 2);
    QCOMPARE(leftovers(root()), QStringList());
}

void tst_InstalledRecord::rollbackWithoutPreviousVersion()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    BusListener bus;
    QCOMPARE(rollback(),
        qMakePair(int(Package::NoPreviousVersionError),
            QStringLiteral("No previous version of org.example.rec is kept in ") + root()));
    QCOMPARE(versionAt(installed()), QStringLiteral("1.1"));
    QCOMPARE(bus.settle(0).size(), 0);

    // Now both versions are missing, and the package is the one reported, ahead of its previous
    // version.
    QVERIFY(QDir(installed()).removeRecursively());
    QCOMPARE(
        rollback(), qMakePair(int(Package::PackageFileNotFoundError), installed() + QStringLiteral(" does not exist")));
}

void tst_InstalledRecord::removalRemovesPreviousVersion()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    VJob *job = package.uninstall(QStringLiteral("org.example.rec"), root());
    QVERIFY(job->exec());
    QVERIFY(!QFileInfo::exists(installed()));
    // A kept version without its package would be of no use, as a rollback refuses to run when the
    // package itself is missing.
    QVERIFY(!QFileInfo::exists(previous()));
    QCOMPARE(leftovers(root()), QStringList());
}

// The package that a release without records installed: upgraded, it is kept
// as it was, and rolled back to as it was, without a record.
void tst_InstalledRecord::packageWithoutRecordRollsBack()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QVERIFY(QFile::remove(installed() + QLatin1Char('/') + PackageRecord::fileName()));
    // Taken after the record is removed, so that a rollback which wrote one would change the tree
    // and fail the comparison below.
    const QStringList before = treeOf(installed());
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    QCOMPARE(rollback(), qMakePair(0, QString()));
    QCOMPARE(treeOf(installed()), before);
    QCOMPARE(PackageVerification::verify(installed()).result(), PackageVerification::Result::NoRecord);
    QCOMPARE(Trove::PackageLoader::self()->listPackages(QStringLiteral("Trove/Generic"), root()).first().version(),
        QStringLiteral("1.1"));
    // The other way again: 1.2 was installed with a record and comes back with it.
    QCOMPARE(rollback(), qMakePair(0, QString()));
    QCOMPARE(PackageRecord::read(installed()).version(), QStringLiteral("1.2"));
}

// The next writer's clean-up of what killed runs left never takes a kept
// previous version for a leftover.
void tst_InstalledRecord::cleanUpKeepsPreviousVersion()
{
    QCOMPARE(install(writeSource(QStringLiteral("1.1"))), 0);
    QCOMPARE(install(writeSource(QStringLiteral("1.2")), true), 0);
    // The names of what a killed run leaves. The directory of previous versions starts with .trove
    // as well, so a clean-up that matched only that much would delete it.
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/.trove-staging-abcdef/package")));
    QVERIFY(QDir().mkpath(root() + QStringLiteral("/.trove-removed-abcdef/x")));
    // The next writer installs another id, because an update of org.example.rec would itself
    // replace the kept 1.1 and hide what the clean-up did.
    const QString other = work(QStringLiteral("src/other"));
    QVERIFY(writePackage(other, metadataJson(QStringLiteral("org.example.other"))));
    QCOMPARE(install(other), 0);
    QCOMPARE(leftovers(root()), QStringList());
    QCOMPARE(versionAt(previous()), QStringLiteral("1.1"));
    QVERIFY(PackageVerification::verify(previous()).isIntact());
}

QTEST_GUILESS_MAIN(tst_InstalledRecord)

#include "tst_installedrecord.moc"

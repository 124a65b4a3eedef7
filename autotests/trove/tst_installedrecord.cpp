// The record that an install writes with the package: for a directory and an
// archive, for an upgrade, and for a package installed before records existed.
#include "installfixtures.h"

#include <trove/package.h>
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

private:
    QString work(const QString &relative) const { return m_work->path() + QLatin1Char('/') + relative; }
    //! A package directory "src/<id>-<version>" of type Trove/Generic, with hidden files.
    QString writeSource(const QString &version);
    //! Runs a job of a package of type Trove/Generic to its end; its error code.
    int install(const QString &src, bool update = false);
    QString root() const { return work(QStringLiteral("root")); }
    QString installed() const { return root() + QStringLiteral("/org.example.rec"); }

    std::unique_ptr<QTemporaryDir> m_work;
};

void tst_InstalledRecord::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void tst_InstalledRecord::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
}

QString tst_InstalledRecord::writeSource(const QString &version)
{
    const QString dir = work(QStringLiteral("src/org.example.rec-") + version);
    writePackage(dir, metadataJson(QStringLiteral("org.example.rec"), version));
    writeFile(dir + QStringLiteral("/contents/ui/") + version + QStringLiteral(".qml"), version.toUtf8());
    return dir;
}

int tst_InstalledRecord::install(const QString &src, bool update)
{
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    VJob *job = update ? package.update(src, root()) : package.install(src, root());
    job->exec();
    return job->error();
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
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QCOMPARE(install(src), 0);
    const QDateTime after = QDateTime::currentDateTimeUtc();

    const PackageRecord record = PackageRecord::read(installed());
    QVERIFY2(record.isValid(), qPrintable(record.errorString()));
    QCOMPARE(record.pluginId(), QStringLiteral("org.example.rec"));
    QCOMPARE(record.version(), QStringLiteral("1.2"));
    QCOMPARE(record.packageType(), QStringLiteral("Trove/Generic"));
    QVERIFY(record.installTime() >= before && record.installTime() <= after);
    QCOMPARE(record.sourceFile(), src);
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
    QCOMPARE(paths,
        QStringList({ QStringLiteral("contents"), QStringLiteral("contents/images"),
            QStringLiteral("contents/images/image-1.svg"), QStringLiteral("contents/ui"),
            QStringLiteral("contents/ui/1.2.qml"), QStringLiteral("contents/ui/main.qml"),
            QStringLiteral("metadata.json") }));
    QCOMPARE(record.entries(), PackageRecord::scan(installed()).entries());
    QVERIFY(PackageVerification::verify(installed()).isIntact());

    // Hidden, as every working entry of trove: the package is listed, and its
    // digest is its source's.
    Package package(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    package.setPath(installed());
    QVERIFY(package.isValid());
    Package sourcePackage(Trove::PackageLoader::self()->loadPackageStructure(QStringLiteral("Trove/Generic")));
    sourcePackage.setPath(source);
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

QTEST_GUILESS_MAIN(tst_InstalledRecord)

#include "tst_installedrecord.moc"

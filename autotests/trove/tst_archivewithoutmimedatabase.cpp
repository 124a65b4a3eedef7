// Installs archives in a process where Qt's MIME database knows no type, as
// with XDG_DATA_DIRS set without /usr/share: zips and tars are then known by
// their content, and only they.

#include "installfixtures.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/private/packagearchive_p.h>
#include <trove/private/packagejobthread_p.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QCoreApplication>
#include <QMimeDatabase>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace InstallFixtures;

// The test functions rely on the "pkgdir" package that initTestCase() writes: they pack it into
// archives and never change it.
class tst_ArchiveWithoutMimeDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsArchivesKnownByContent_data();
    void installsArchivesKnownByContent();
    void otherFilesStayUnsupported_data();
    void otherFilesStayUnsupported();
    void packageBindsToArchive();

private:
    QString work(const QString &name) const { return m_work.filePath(name); }

    QTemporaryDir m_work;
};

void tst_ArchiveWithoutMimeDatabase::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Test mode also moves the user's own data directory elsewhere, so a MIME database installed
    // there is not found either.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(writePackage(work(QStringLiteral("pkgdir")), metadataJson(QStringLiteral("org.example.pkg"))));
    // What this test is about: without a database every file is of no known type.
    QVERIFY(writeFile(work(QStringLiteral("probe.zip")), "PK\x03\x04"));
    // With a database present, even an unknown file gets the valid default type
    // application/octet-stream. An invalid type therefore shows that the database is empty and
    // that main() set the environment in time.
    QVERIFY(!QMimeDatabase().mimeTypeForFile(work(QStringLiteral("probe.zip"))).isValid());
}

void tst_ArchiveWithoutMimeDatabase::installsArchivesKnownByContent_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : { "zip", "tar", "tar.gz", "tar.bz2", "tar.xz", "tar.lzma" }) {
        QTest::newRow(kind) << QString::fromUtf8(kind);
    }
}

void tst_ArchiveWithoutMimeDatabase::installsArchivesKnownByContent()
{
    QFETCH(QString, kind);

    const QString archive = work(QStringLiteral("package.") + kind);
    // The archive holds "pkgdir" as its one top folder, so the metadata must be found one level
    // down, at pkgdir/metadata.json.
    QVERIFY(makeArchive(kind, work(QStringLiteral("pkgdir")), archive, true));
    // valueOr({}) turns a failed read into empty metadata, so the comparison fails with a readable
    // message instead of using a missing value.
    QCOMPARE(Trove::readArchiveMetadata(archive).valueOr({}).metadata.pluginId(), QStringLiteral("org.example.pkg"));

    // Each kind gets a root of its own, such as "root-tar.gz", so that no row finds the package
    // that an earlier one installed.
    const QString root = work(QStringLiteral("root-") + kind);
    Trove::PackageJobThread worker;
    QSignalSpy finished(&worker, &Trove::PackageJobThread::jobThreadFinished);
    QVERIFY(worker.install(archive, root));
    QCOMPARE(finished.value(0).value(1).toString(), QString());
    // The installed directory is named after the plug-in id, not after "pkgdir". writePackage()
    // fills each file with its own relative path, so the content also tells that the right file
    // arrived here.
    QCOMPARE(
        readFile(root + QStringLiteral("/org.example.pkg/contents/ui/main.qml")), QByteArray("contents/ui/main.qml"));
}

void tst_ArchiveWithoutMimeDatabase::otherFilesStayUnsupported_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("text") << "notes.txt" << QByteArray("just some text\n");
    // An empty content column means that the test makes the file itself, choosing the tool by the
    // file name's suffix.
    QTest::newRow("gzip of a text") << "notes.tar.gz" << QByteArray();
    QTest::newRow("cpio") << "package.cpio" << QByteArray();
}

void tst_ArchiveWithoutMimeDatabase::otherFilesStayUnsupported()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);

    const QString path = work(file);
    if (file.endsWith(QLatin1String(".gz"))) {
        QVERIFY(writeFile(work(QStringLiteral("notes")), "just some text\n"));
        // A shell is needed for the redirection. The command runs in the work directory, so the
        // relative file name ends up at path.
        QVERIFY(run(
            QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("gzip -c notes > ") + file }, m_work.path()));
    } else if (file.endsWith(QLatin1String(".cpio"))) {
        // Another format that libarchive reads, not enabled for packages.
        QVERIFY(run(QStringLiteral("bsdtar"),
            { QStringLiteral("--format"), QStringLiteral("cpio"), QStringLiteral("-cf"), file,
                QStringLiteral("pkgdir") },
            m_work.path()));
    } else {
        QVERIFY(writeFile(path, content));
    }

    Trove::PackageJobThread worker;
    QSignalSpy finished(&worker, &Trove::PackageJobThread::jobThreadFinished);
    QVERIFY(!worker.install(path, work(QStringLiteral("root"))));
    QCOMPARE(worker.errorCode(), Trove::Package::UnsupportedArchiveFormatError);
    // The second argument of the signal is the error text. Had no signal come, value() would give
    // an empty string and the comparison would fail.
    QCOMPARE(finished.value(0).value(1).toString(),
        QStringLiteral("Could not open package file, unsupported archive format: %1 application/octet-stream")
            .arg(path));
}

void tst_ArchiveWithoutMimeDatabase::packageBindsToArchive()
{
    const QString archive = work(QStringLiteral("bound.tar.gz"));
    QVERIFY(makeArchive(QStringLiteral("tar.gz"), work(QStringLiteral("pkgdir")), archive, true));
    Trove::Package package = Trove::PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"));
    package.setPath(archive);
    // The package was loaded without a path, so its validity comes from the archive set just
    // before.
    QVERIFY(package.isValid());
    QCOMPARE(package.metadata().pluginId(), QStringLiteral("org.example.pkg"));
}

int main(int argc, char **argv)
{
    // Set before anything asks for a MIME type: the database is read once.
    QTemporaryDir noData;
    if (!noData.isValid()) {
        return 1;
    }
    // The directory exists but is empty. It is declared before the application and the test
    // object, so it is destroyed after both of them and the variable names an existing directory
    // throughout the run.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(noData.path()));
    QCoreApplication app(argc, argv);
    tst_ArchiveWithoutMimeDatabase test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_archivewithoutmimedatabase.moc"

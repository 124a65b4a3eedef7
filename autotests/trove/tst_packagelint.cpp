// The linter and the packer as a program uses them: what a lint owns and how
// long, findings a caller adds, and what the packer refuses and reports. The
// findings themselves are tested through trovetool --lint and --pack.

#include "installfixtures.h"

#include <trove/packagelint.h>
#include <trove/packagepacker.h>
#include <trove/packagesignature.h>

#include <varchive/varchive.h>
#include <varchive/varchiveentry.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QTemporaryDir>
#include <QTest>

#include <utility>

using namespace InstallFixtures;
using Trove::PackageLint;
using Trove::PackagePacker;

class tst_PackageLint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void archiveIsExtractedForAsLongAsTheLintLives();
    void callerAddsFindings();
    void packerRefuses_data();
    void packerRefuses();
    void packerWritesWhatAnInstallCopies();

private:
    QString work(const QString &relative) const { return m_work.filePath(relative); }

    QTemporaryDir m_work;
};

void tst_PackageLint::initTestCase()
{
    QVERIFY(m_work.isValid());
    QVERIFY(writePackage(work(QStringLiteral("pkg")), metadataJson(QStringLiteral("org.example.lint"))));
    QVERIFY(
        makeArchive(QStringLiteral("tar.gz"), work(QStringLiteral("pkg")), work(QStringLiteral("pkg.tar.gz")), true));
}

// The archive's tree stays in the root's staging until the lint (or the one it
// was moved into) goes, so that a caller can read it; then nothing is left.
void tst_PackageLint::archiveIsExtractedForAsLongAsTheLintLives()
{
    const QString root = work(QStringLiteral("root"));
    QString extracted;
    {
        PackageLint first = PackageLint::check(work(QStringLiteral("pkg.tar.gz")), root);
        QVERIFY(!first.hasErrors());
        QCOMPARE(first.metadata().pluginId(), QStringLiteral("org.example.lint"));
        extracted = first.packageDirectory();
        QVERIFY2(extracted.startsWith(root + QStringLiteral("/.trove-staging-")), qPrintable(extracted));
        QCOMPARE(readFile(extracted + QStringLiteral("/contents/ui/main.qml")), QByteArray("contents/ui/main.qml"));

        PackageLint moved = std::move(first);
        QCOMPARE(moved.packageDirectory(), extracted);
        QVERIFY(QFileInfo(extracted).isDir());
    }
    QVERIFY(!QFileInfo::exists(extracted));
    QCOMPARE(leftovers(root), QStringList());

    // A directory is checked where it is: nothing is extracted anywhere.
    const PackageLint directory = PackageLint::check(work(QStringLiteral("pkg")));
    QCOMPARE(directory.packageDirectory(), work(QStringLiteral("pkg")));
}

void tst_PackageLint::callerAddsFindings()
{
    PackageLint lint = PackageLint::check(work(QStringLiteral("pkg")));
    const int warnings = lint.warnings().size();
    lint.addWarning(QStringLiteral("metadata.json"), QStringLiteral("checked by the caller"));
    QCOMPARE(lint.warnings().size(), warnings + 1);
    QCOMPARE(lint.warnings().constLast().file, work(QStringLiteral("pkg/metadata.json")));
    QVERIFY(lint.findingLines().contains(
        QStringLiteral("warning: %1: checked by the caller").arg(work(QStringLiteral("pkg/metadata.json")))));
    QVERIFY(!lint.hasErrors());
}

void tst_PackageLint::packerRefuses_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("error");

    QTest::newRow("a package that would not install") << "missing"
                                                      << "missing.tar.gz"
                                                      << "%P is not packed: an install of it would fail";
    QTest::newRow("a name of no archive format")
        << "pkg"
        << "pkg.rar"
        << "the name %A gives no archive format: it must end in .zip, .tar.gz or .tar.xz";
    QTest::newRow("an archive that exists") << "pkg"
                                            << "pkg.tar.gz"
                                            << "%A exists";
}

void tst_PackageLint::packerRefuses()
{
    QFETCH(QString, package);
    QFETCH(QString, archive);
    QFETCH(QString, error);

    const QString archiveFile = work(archive);
    const QByteArray before = readFile(archiveFile);
    const PackageLint lint = PackageLint::check(work(package));
    PackagePacker packer(lint);
    QVERIFY(!packer.pack(archiveFile));
    QCOMPARE(packer.errorString(),
        error.replace(QLatin1String("%P"), work(package)).replace(QLatin1String("%A"), archiveFile));
    QCOMPARE(readFile(archiveFile), before);
}

// The entries that an install copies, below the identifier's folder: no hidden
// ones, nor the archive itself or its signature when they lie in the package;
// progress up to the bytes of every file.
void tst_PackageLint::packerWritesWhatAnInstallCopies()
{
    const QString package = work(QStringLiteral("inside"));
    QVERIFY(writePackage(package, metadataJson(QStringLiteral("org.example.inside"))));
    const QString archiveFile = package + QStringLiteral("/inside.zip");
    QVERIFY(writeFile(archiveFile, "an older archive"));
    QVERIFY(writeFile(Trove::PackageSignature::signatureFileFor(archiveFile), "its signature"));

    const PackageLint lint = PackageLint::check(package);
    PackagePacker packer(lint);
    packer.setReplaceExisting(true);
    QVector<qint64> done;
    qint64 total = -1;
    packer.setProgressHandler([&](qint64 written, qint64 all) {
        done.append(written);
        total = all;
    });
    QVERIFY2(packer.pack(archiveFile), qPrintable(packer.errorString()));
    QVERIFY(!done.isEmpty());
    QCOMPARE(done.constLast(), total);

    VZip zip(archiveFile);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QStringList paths;
    QVERIFY(zip.scan([&paths](const VArchive::StreamEntry &entry) {
        paths.append(entry.path());
        return true;
    }));
    paths.sort();
    QCOMPARE(paths,
        strings({ "org.example.inside", "org.example.inside/contents", "org.example.inside/contents/images",
            "org.example.inside/contents/images/image-1.svg", "org.example.inside/contents/ui",
            "org.example.inside/contents/ui/main.qml", "org.example.inside/metadata.json" }));
}

QTEST_GUILESS_MAIN(tst_PackageLint)

#include "tst_packagelint.moc"

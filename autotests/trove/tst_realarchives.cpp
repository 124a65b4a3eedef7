// Packages packed by the archivers of a Debian machine, in their formats and
// compressions, flat and below a top folder, installed and compared with what
// was packed: bytes, file types, link texts, executable bits and the digest.

#include "filetree.h"
#include "installfixtures.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/private/packagejobthread_p.h>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

#include <sys/stat.h>
#include <unistd.h>

using namespace InstallFixtures;
using FileTree::describeTree;

namespace
{
// Writes a zip as Python programs do, links stored as links (as Info-ZIP's -y does).
const char *const s_pythonZip = R"(import os, stat, sys, zipfile
def add(z, path):
    status = os.lstat(path)
    if stat.S_ISLNK(status.st_mode):
        info = zipfile.ZipInfo(path)
        info.create_system = 3
        info.external_attr = (stat.S_IFLNK | 0o777) << 16
        z.writestr(info, os.readlink(path))
    elif stat.S_ISDIR(status.st_mode):
        z.write(path)
        for name in sorted(os.listdir(path)):
            add(z, os.path.join(path, name))
    else:
        z.write(path)
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for entry in sys.argv[2:]:
        add(z, entry)
)";

// sys.argv: the archive, tarfile's mode and format, the entries.
const char *const s_pythonTar = R"(import sys, tarfile
with tarfile.open(sys.argv[1], sys.argv[2], format=getattr(tarfile, sys.argv[3])) as t:
    for entry in sys.argv[4:]:
        t.add(entry)
)";

struct Packer
{
    const char *name;
    QString program;
    //! "%A" stands for the archive, "%E" for the entries packed.
    QStringList arguments;
    QString suffix;
    //! Stores a symbolic link as a link; otherwise the archiver follows it.
    bool storesLinks = true;
    //! Stores the holes of a sparse file as holes.
    bool storesHoles = false;
    //! Stores names of 255 bytes and paths of more than 1,024 bytes.
    bool storesLongNames = true;
};

QStringList strings(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items) {
        list << QString::fromUtf8(item);
    }
    return list;
}

const QVector<Packer> &packers()
{
    static const QVector<Packer> all {
        { "GNU tar, gnu", QStringLiteral("tar"), strings({ "--format=gnu", "-Scf", "%A", "%E" }), QStringLiteral("tar"),
            true, true },
        { "GNU tar, gnu, gzip", QStringLiteral("tar"), strings({ "--format=gnu", "-Sczf", "%A", "%E" }),
            QStringLiteral("tar.gz"), true, true },
        { "GNU tar, gnu, bzip2", QStringLiteral("tar"), strings({ "--format=gnu", "-Scjf", "%A", "%E" }),
            QStringLiteral("tar.bz2"), true, true },
        { "GNU tar, gnu, xz", QStringLiteral("tar"), strings({ "--format=gnu", "-ScJf", "%A", "%E" }),
            QStringLiteral("tar.xz"), true, true },
        { "GNU tar, gnu, lzma", QStringLiteral("tar"), strings({ "--format=gnu", "--lzma", "-Scf", "%A", "%E" }),
            QStringLiteral("tar.lzma"), true, true },
        { "GNU tar, pax, gzip", QStringLiteral("tar"), strings({ "--format=pax", "-Sczf", "%A", "%E" }),
            QStringLiteral("tar.gz"), true, true },
        { "GNU tar, ustar, xz", QStringLiteral("tar"), strings({ "--format=ustar", "-cJf", "%A", "%E" }),
            QStringLiteral("tar.xz"), true, false, false },
        { "bsdtar, gzip", QStringLiteral("bsdtar"), strings({ "-czf", "%A", "%E" }), QStringLiteral("tar.gz"), true,
            true },
        { "bsdtar, pax, bzip2", QStringLiteral("bsdtar"), strings({ "--format", "pax", "-cjf", "%A", "%E" }),
            QStringLiteral("tar.bz2"), true, true },
        { "bsdtar, ustar", QStringLiteral("bsdtar"), strings({ "--format", "ustar", "-cf", "%A", "%E" }),
            QStringLiteral("tar"), true, false, false },
        { "bsdtar, zip", QStringLiteral("bsdtar"), strings({ "--format", "zip", "-cf", "%A", "%E" }),
            QStringLiteral("zip") },
        { "Info-ZIP -y", QStringLiteral("zip"), strings({ "-qry", "%A", "%E" }), QStringLiteral("zip") },
        { "Info-ZIP", QStringLiteral("zip"), strings({ "-qr", "%A", "%E" }), QStringLiteral("zip"), false },
        { "7-Zip, zip", QStringLiteral("7z"), strings({ "a", "-tzip", "-bd", "%A", "%E" }), QStringLiteral("zip") },
        { "7-Zip, tar", QStringLiteral("7z"), strings({ "a", "-ttar", "-snl", "-bd", "%A", "%E" }),
            QStringLiteral("tar") },
        { "Python zipfile", QStringLiteral("python3"),
            { QStringLiteral("-c"), QString::fromUtf8(s_pythonZip), QStringLiteral("%A"), QStringLiteral("%E") },
            QStringLiteral("zip") },
        { "Python tarfile, pax, gzip", QStringLiteral("python3"),
            { QStringLiteral("-c"), QString::fromUtf8(s_pythonTar), QStringLiteral("%A"), QStringLiteral("w:gz"),
                QStringLiteral("PAX_FORMAT"), QStringLiteral("%E") },
            QStringLiteral("tar.gz") },
        { "Python tarfile, gnu, xz", QStringLiteral("python3"),
            { QStringLiteral("-c"), QString::fromUtf8(s_pythonTar), QStringLiteral("%A"), QStringLiteral("w:xz"),
                QStringLiteral("GNU_FORMAT"), QStringLiteral("%E") },
            QStringLiteral("tar.xz") },
    };
    return all;
}

// The cases; those of issue 9 carry its numbers.
enum class Case {
    Package,
    Utf8NameInTheCLocale, // 1
    DamagedGzip, // 2
    LinksOut, // 3
    LinkNamingTheTopFolder, // 4
    SparseFile, // 5
    MacJunkBeside, // 6
    LinkToHiddenEntry, // 7
    LinkChain,
    LinkToFolder,
    DanglingLinkInside,
    LongName,
    LongPath,
};

struct CaseInfo
{
    Case value;
    const char *name;
    //! Only archives that hold symbolic links can show the case.
    bool needsLinks = false;
    //! Only gzip-compressed archives can show the case.
    bool needsGzip = false;
};

const QVector<CaseInfo> &cases()
{
    static const QVector<CaseInfo> all {
        { Case::Package, "package" },
        { Case::Utf8NameInTheCLocale, "9.1 UTF-8 names, C locale" },
        { Case::DamagedGzip, "9.2 damaged gzip", false, true },
        { Case::LinksOut, "9.3 links out", true },
        { Case::LinkNamingTheTopFolder, "9.4 link naming the top folder", true },
        { Case::SparseFile, "9.5 sparse file" },
        { Case::MacJunkBeside, "9.6 .DS_Store and __MACOSX" },
        { Case::LinkToHiddenEntry, "9.7 link to a hidden entry", true },
        { Case::LinkChain, "link chain" },
        { Case::LinkToFolder, "link to a folder" },
        { Case::DanglingLinkInside, "dangling link inside", true },
        { Case::LongName, "255-byte name" },
        { Case::LongPath, "path of 1,100 bytes" },
    };
    return all;
}

QByteArray digest(const QString &directory)
{
    Trove::Package package = Trove::PackageLoader::self()->loadPackage(QStringLiteral("Trove/Generic"));
    package.setPath(directory);
    return package.cryptographicHash(QCryptographicHash::Sha1);
}

// Runs an archiver quietly: some list every entry on standard output.
bool pack(const Packer &packer, const QString &archive, const QStringList &entries, const QString &workingDirectory)
{
    QStringList arguments;
    for (const QString &argument : packer.arguments) {
        if (argument == QLatin1String("%E")) {
            arguments << entries;
        } else {
            arguments << (argument == QLatin1String("%A") ? archive : argument);
        }
    }
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(packer.program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool makeLink(const QString &text, const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path())
        && ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()) == 0;
}

bool makeSparseFile(const QString &path)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // 8 MiB: a hole, 4 KiB of data, a hole, 4 KiB, and a hole to the end.
    return file.seek(2 * 1024 * 1024) && file.write(QByteArray(4096, 'a')) == 4096 && file.seek(6 * 1024 * 1024)
        && file.write(QByteArray(4096, 'b')) == 4096 && file.resize(8 * 1024 * 1024);
}

qint64 bytesOnDisk(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) * 512 : -1;
}

//! Deletes the hidden entries below dir, at any depth.
void removeHidden(const QString &dir)
{
    const QFileInfoList entries
        = QDir(dir).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName().startsWith(QLatin1Char('.'))) {
            entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                : QFile::remove(entry.filePath());
        } else if (entry.isDir() && !entry.isSymLink()) {
            removeHidden(entry.filePath());
        }
    }
}

//! Inverts the byte in the middle of file.
bool damage(const QString &file)
{
    QFile archive(file);
    if (!archive.open(QIODevice::ReadWrite) || !archive.seek(archive.size() / 2)) {
        return false;
    }
    const QByteArray byte = archive.peek(1);
    return byte.size() == 1 && archive.putChar(char(~byte.at(0)));
}

struct Outcome
{
    bool ok = false;
    int code = 0;
    QString message;
};

Outcome runWorker(bool update, const QString &src, const QString &root)
{
    Trove::PackageJobThread worker;
    QSignalSpy finished(&worker, &Trove::PackageJobThread::jobThreadFinished);
    Outcome outcome;
    outcome.ok = update ? worker.update(src, root) : worker.install(src, root);
    outcome.code = worker.errorCode();
    outcome.message = finished.value(0).value(1).toString();
    return outcome;
}
} // namespace

class tst_RealArchives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installsWhatWasPacked_data();
    void installsWhatWasPacked();

private:
    QTemporaryDir m_work;
};

void tst_RealArchives::initTestCase()
{
    QVERIFY(m_work.isValid());
    QStandardPaths::setTestModeEnabled(true);
    // The modes compared are only seen unchanged under this mask.
    ::umask(022);
}

void tst_RealArchives::installsWhatWasPacked_data()
{
    QTest::addColumn<int>("packerIndex");
    QTest::addColumn<bool>("inFolder");
    QTest::addColumn<int>("caseIndex");

    for (int p = 0; p < packers().size(); ++p) {
        const Packer &packer = packers().at(p);
        for (int c = 0; c < cases().size(); ++c) {
            const CaseInfo &info = cases().at(c);
            if ((info.needsLinks && !packer.storesLinks)
                || (info.needsGzip && !packer.suffix.endsWith(QLatin1String(".gz")))) {
                continue;
            }
            for (const bool inFolder : { false, true }) {
                QTest::addRow("%s, %s, %s", packer.name, inFolder ? "in a folder" : "flat", info.name)
                    << p << inFolder << c;
            }
        }
    }
}

void tst_RealArchives::installsWhatWasPacked()
{
    QFETCH(int, packerIndex);
    QFETCH(bool, inFolder);
    QFETCH(int, caseIndex);
    const Packer &packer = packers().at(packerIndex);
    const Case packageCase = cases().at(caseIndex).value;

    if (QStandardPaths::findExecutable(packer.program).isEmpty()) {
        QSKIP(qPrintable(packer.program + QStringLiteral(" is not installed")));
    }
    if (!packer.storesLongNames && (packageCase == Case::LongName || packageCase == Case::LongPath)) {
        QSKIP("the ustar format stores no name of 255 bytes and no path of more than 256");
    }

    QTemporaryDir row(m_work.filePath(QStringLiteral("row-XXXXXX")));
    const QString src = row.filePath(QStringLiteral("src"));
    const QString pkgdir = src + QStringLiteral("/pkgdir");
    const QString root = row.filePath(QStringLiteral("root"));
    const QString id = QStringLiteral("org.example.pkg");
    QVERIFY(writePackage(pkgdir, metadataJson(id)));
    QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/code/run.sh"), "#!/bin/sh\necho run\n"));
    QVERIFY(QFile::setPermissions(pkgdir + QStringLiteral("/contents/code/run.sh"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther));
    QVERIFY(QDir().mkpath(pkgdir + QStringLiteral("/contents/empty")));

    // Links that the package leaves out, relative to it; hidden entries and a
    // top-level __MACOSX never arrive either.
    QStringList leftOut;
    QString sparse;
    // The place of the folder beside the package's, or of its content in a flat archive.
    const QString beside = inFolder ? src : pkgdir;
    switch (packageCase) {
    case Case::Package:
        break;
    case Case::Utf8NameInTheCLocale:
        QVERIFY(writeFile(
            pkgdir + QStringLiteral("/contents/gr\u00fc\u00dfe/\u65e5\u672c\u8a9e \u0444\u0430\u0439\u043b.txt"),
            "named in UTF-8"));
        QVERIFY(makeLink(QStringLiteral("gr\u00fc\u00dfe"), pkgdir + QStringLiteral("/contents/\u00e4")));
        break;
    case Case::DamagedGzip: {
        QByteArray noise(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < noise.size(); ++i) {
            noise[i] = char(QRandomGenerator::global()->generate());
        }
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/data/noise.bin"), noise));
        break;
    }
    case Case::LinksOut:
        // As in Debian's time-zone and documentation trees.
        QVERIFY(makeLink(QStringLiteral("/etc/localtime"), pkgdir + QStringLiteral("/contents/localtime")));
        QVERIFY(makeLink(
            QStringLiteral("../../../common-licenses/GPL-2"), pkgdir + QStringLiteral("/contents/ui/copyright")));
        leftOut << QStringLiteral("contents/localtime") << QStringLiteral("contents/ui/copyright");
        break;
    case Case::LinkNamingTheTopFolder:
        // Inside the archive's folder; once installed as <root>/<id>/ it would
        // read the package that a package "pkgdir" installed there holds.
        QVERIFY(writeFile(pkgdir + QStringLiteral("/a.txt"), "this package's"));
        QVERIFY(makeLink(QStringLiteral("../pkgdir/a.txt"), pkgdir + QStringLiteral("/b")));
        leftOut << QStringLiteral("b");
        QVERIFY(writePackage(root + QStringLiteral("/pkgdir"), metadataJson(QStringLiteral("pkgdir"))));
        QVERIFY(writeFile(root + QStringLiteral("/pkgdir/a.txt"), "another package's"));
        break;
    case Case::SparseFile:
        sparse = QStringLiteral("contents/data/sparse.bin");
        QVERIFY(makeSparseFile(pkgdir + QLatin1Char('/') + sparse));
        break;
    case Case::MacJunkBeside:
        QVERIFY(writeFile(beside + QStringLiteral("/.DS_Store"), "Finder's"));
        QVERIFY(writeFile(beside + QStringLiteral("/__MACOSX/pkgdir/._metadata.json"), "resource fork"));
        break;
    case Case::LinkToHiddenEntry:
        QVERIFY(makeLink(QStringLiteral("../.hidden-file"), pkgdir + QStringLiteral("/contents/hidden")));
        leftOut << QStringLiteral("contents/hidden");
        break;
    case Case::LinkChain:
        QVERIFY(makeLink(QStringLiteral("chain"), pkgdir + QStringLiteral("/contents/link-to-link")));
        QVERIFY(makeLink(QStringLiteral("real"), pkgdir + QStringLiteral("/contents/alias")));
        QVERIFY(makeLink(QStringLiteral("alias/a.txt"), pkgdir + QStringLiteral("/contents/chain")));
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/real/a.txt"), "real"));
        break;
    case Case::LinkToFolder:
        QVERIFY(makeLink(QStringLiteral("ui"), pkgdir + QStringLiteral("/contents/views")));
        break;
    case Case::DanglingLinkInside:
        // It stays inside, but leads to nothing that is installed.
        QVERIFY(makeLink(QStringLiteral("ui/later.qml"), pkgdir + QStringLiteral("/contents/later")));
        leftOut << QStringLiteral("contents/later");
        break;
    case Case::LongName:
        QVERIFY(
            writeFile(pkgdir + QStringLiteral("/contents/") + QString(251, QLatin1Char('n')) + QStringLiteral(".txt"),
                "long name"));
        break;
    case Case::LongPath: {
        QString path = pkgdir + QStringLiteral("/contents");
        for (int i = 0; i < 11; ++i) {
            path += QLatin1Char('/') + QString(99, QLatin1Char(char('a' + i)));
        }
        QVERIFY(writeFile(path + QStringLiteral("/deep.txt"), "deep"));
        break;
    }
    }

    // What the package must be once installed, made without the installer.
    const QString expected = row.filePath(QStringLiteral("expected"));
    QVERIFY(run(QStringLiteral("cp"),
        { packer.storesLinks ? QStringLiteral("-a") : QStringLiteral("-rL"), pkgdir, expected }, row.path()));
    removeHidden(expected);
    QDir(expected + QStringLiteral("/__MACOSX")).removeRecursively();
    for (const QString &link : qAsConst(leftOut)) {
        QVERIFY(QFile::remove(expected + QLatin1Char('/') + link));
    }

    const QString archive = row.filePath(QStringLiteral("package.") + packer.suffix);
    const QString packedDir = inFolder ? src : pkgdir;
    const QStringList entries
        = QDir(packedDir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QVERIFY(pack(packer, archive, entries, packedDir));
    const QString target = root + QLatin1Char('/') + id;

    if (packageCase == Case::DamagedGzip) {
        // An update must leave the installed version as it was, byte for byte.
        const QString old = row.filePath(QStringLiteral("old"));
        QVERIFY(writePackage(old, metadataJson(id, QStringLiteral("1.0"))));
        QVERIFY(runWorker(false, old, root).ok);
        const QMap<QString, QString> installed = describeTree(target);
        QVERIFY(damage(archive));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not (open|extract) ")));
        const Outcome outcome = runWorker(true, archive, root);
        QCOMPARE(outcome.code, int(Trove::Package::PackageOpenError));
        QCOMPARE(outcome.message, QStringLiteral("Could not open package file: ") + archive);
        QCOMPARE(describeTree(target), installed);
        QCOMPARE(leftovers(root), QStringList());
        return;
    }

    for (const QString &link : qAsConst(leftOut)) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Leaving out the symbolic link \"(pkgdir/)?%1\" ")
                                   .arg(QRegularExpression::escape(link))));
    }
    // The locale of services, cron jobs and "env -i".
    const QByteArray locale = ::setlocale(LC_ALL, nullptr);
    const auto restoreLocale = qScopeGuard([&locale] { ::setlocale(LC_ALL, locale.constData()); });
    if (packageCase == Case::Utf8NameInTheCLocale) {
        QVERIFY(::setlocale(LC_ALL, "C"));
    }
    const Outcome outcome = runWorker(false, archive, root);
    QCOMPARE(outcome.message, QString());
    QVERIFY(outcome.ok);

    QCOMPARE(describeTree(target), describeTree(expected));
    const QByteArray installedDigest = digest(target);
    QVERIFY(!installedDigest.isEmpty());
    QCOMPARE(installedDigest, digest(expected));
    if (!sparse.isEmpty() && packer.storesHoles) {
        QVERIFY2(bytesOnDisk(target + QLatin1Char('/') + sparse) < 1024 * 1024,
            qPrintable(QStringLiteral("%1 bytes on disk").arg(bytesOnDisk(target + QLatin1Char('/') + sparse))));
    }
    if (packageCase == Case::LinkNamingTheTopFolder) {
        QCOMPARE(readFile(root + QStringLiteral("/pkgdir/a.txt")), QByteArray("another package's"));
    }
    QCOMPARE(leftovers(root), QStringList());
}

QTEST_GUILESS_MAIN(tst_RealArchives)
#include "tst_realarchives.moc"

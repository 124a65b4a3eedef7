// Packages packed by the archivers of a Debian machine, in their formats and
// compressions, flat and below a top folder, installed and compared with what
// was packed: bytes, file types, link texts, executable bits and the digest;
// and the archives those tools make that an install leaves out in part or
// refuses.

#include "filetree.h"
#include "installfixtures.h"

#include <trove/package.h>
#include <trove/packageloader.h>
#include <trove/packagerecord.h>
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
#include <sys/types.h>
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
    //! Stores FIFOs, instead of reading them (and waiting for a writer).
    bool storesSpecials = false;
};

const QVector<Packer> &packers()
{
    static const QVector<Packer> all {
        { "GNU tar, gnu", QStringLiteral("tar"), strings({ "--format=gnu", "-Scf", "%A", "%E" }), QStringLiteral("tar"),
            true, true, true, true },
        { "GNU tar, gnu, gzip", QStringLiteral("tar"), strings({ "--format=gnu", "-Sczf", "%A", "%E" }),
            QStringLiteral("tar.gz"), true, true, true, true },
        { "GNU tar, gnu, bzip2", QStringLiteral("tar"), strings({ "--format=gnu", "-Scjf", "%A", "%E" }),
            QStringLiteral("tar.bz2"), true, true, true, true },
        { "GNU tar, gnu, xz", QStringLiteral("tar"), strings({ "--format=gnu", "-ScJf", "%A", "%E" }),
            QStringLiteral("tar.xz"), true, true, true, true },
        { "GNU tar, gnu, lzma", QStringLiteral("tar"), strings({ "--format=gnu", "--lzma", "-Scf", "%A", "%E" }),
            QStringLiteral("tar.lzma"), true, true, true, true },
        { "GNU tar, pax, gzip", QStringLiteral("tar"), strings({ "--format=pax", "-Sczf", "%A", "%E" }),
            QStringLiteral("tar.gz"), true, true, true, true },
        { "GNU tar, ustar, xz", QStringLiteral("tar"), strings({ "--format=ustar", "-cJf", "%A", "%E" }),
            QStringLiteral("tar.xz"), true, false, false, true },
        { "GNU tar, v7", QStringLiteral("tar"), strings({ "--format=v7", "-cf", "%A", "%E" }), QStringLiteral("tar"),
            true, false, false },
        { "bsdtar, gzip", QStringLiteral("bsdtar"), strings({ "-czf", "%A", "%E" }), QStringLiteral("tar.gz"), true,
            true, true, true },
        { "bsdtar, pax, bzip2", QStringLiteral("bsdtar"), strings({ "--format", "pax", "-cjf", "%A", "%E" }),
            QStringLiteral("tar.bz2"), true, true, true, true },
        { "bsdtar, ustar", QStringLiteral("bsdtar"), strings({ "--format", "ustar", "-cf", "%A", "%E" }),
            QStringLiteral("tar"), true, false, false, true },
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
            QStringLiteral("tar.gz"), true, false, true, true },
        { "Python tarfile, gnu, xz", QStringLiteral("python3"),
            { QStringLiteral("-c"), QString::fromUtf8(s_pythonTar), QStringLiteral("%A"), QStringLiteral("w:xz"),
                QStringLiteral("GNU_FORMAT"), QStringLiteral("%E") },
            QStringLiteral("tar.xz"), true, false, true, true },
    };
    return all;
}

// The cases; those of issues 9 and 18 carry their numbers.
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
    HardLinks, // 18.1
    SpecialEntries, // 18.2
    NamesByteForByte, // 18.3
    NamedAsAnotherFormat, // 18.6
    NearlyFullDisk, // 18.7
};

struct CaseInfo
{
    Case value;
    const char *name;
    //! Only archives that hold symbolic links can show the case.
    bool needsLinks = false;
    //! Only gzip-compressed archives can show the case.
    bool needsGzip = false;
    //! Only archives that hold FIFOs can show the case.
    bool needsSpecials = false;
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
        { Case::HardLinks, "18.1 hard links" },
        { Case::SpecialEntries, "18.2 FIFO", false, false, true },
        { Case::NamesByteForByte, "18.3 NFC and NFD names" },
        { Case::NamedAsAnotherFormat, "18.6 named as another format" },
        { Case::NearlyFullDisk, "18.7 nearly full disk" },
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

bool makeHardLink(const QString &existing, const QString &path)
{
    return QDir().mkpath(QFileInfo(path).path())
        && ::link(QFile::encodeName(existing).constData(), QFile::encodeName(path).constData()) == 0;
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

// Installs archive into a package root on a small file system of its own
// (a tmpfs of 1 MiB in a mount namespace, which needs root): the 2 MiB of
// noise do not fit, and the install must say so, by the free-space bound,
// and leave nothing behind, as on a full disk.
void checkNearlyFullDisk(const QString &archive, const QString &mountPoint)
{
    QVERIFY(QDir().mkpath(mountPoint));
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 99; \"$2\" \"$3\" \"$1\"; status=$?; ls -A \"$1\"; "
        "exit $status");
    QProcess process;
    process.start(QStringLiteral("unshare"),
        { QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), mountPoint,
            QStringLiteral(INSTALLKILLHELPER_PATH), archive });
    QVERIFY(process.waitForFinished(60000));
    const QString listing = QString::fromUtf8(process.readAllStandardOutput());
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitCode() == 99 || (process.exitCode() == 1 && listing.isEmpty())) {
        QSKIP("no mount namespace with a tmpfs here (it needs root)");
    }
    QCOMPARE(process.exitCode(), int(Trove::Package::PackageOpenError));
    QVERIFY2(errors.contains(QStringLiteral(". It expands to more than the ")), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral(" free in %1").arg(mountPoint)), qPrintable(errors));
    // Nothing is left in the root but its lock file, if that was made.
    QStringList left = listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    left.removeAll(QStringLiteral(".trove.lock"));
    QCOMPARE(left, QStringList());
}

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
    void leavesOutOrRefusesWhatToolsMakeAmiss_data();
    void leavesOutOrRefusesWhatToolsMakeAmiss();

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
                || (info.needsGzip && !packer.suffix.endsWith(QLatin1String(".gz")))
                || (info.needsSpecials && !packer.storesSpecials)) {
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
    // top-level __MACOSX never arrive either. FIFOs are left out too.
    QStringList leftOut;
    QStringList specials;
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
    case Case::HardLinks:
        // Tars store the second name as a hard link, zips the file twice.
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/data/a.txt"), "two names"));
        QVERIFY(
            makeHardLink(pkgdir + QStringLiteral("/contents/data/a.txt"), pkgdir + QStringLiteral("/contents/b.txt")));
        QVERIFY(makeHardLink(
            pkgdir + QStringLiteral("/contents/code/run.sh"), pkgdir + QStringLiteral("/contents/code/again.sh")));
        break;
    case Case::SpecialEntries:
        QVERIFY(::mkfifo(QFile::encodeName(pkgdir + QStringLiteral("/contents/pipe")).constData(), 0644) == 0);
        specials << QStringLiteral("contents/pipe");
        break;
    case Case::NamesByteForByte: {
        // macOS writes names decomposed (NFD), most others composed (NFC):
        // two names, whatever they look like.
        const QString decomposed = QStringLiteral("cafe") + QChar(0x301) + QStringLiteral(".txt");
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/") + decomposed, "NFD"));
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/caf") + QChar(0xe9) + QStringLiteral(".txt"), "NFC"));
        QVERIFY(makeLink(decomposed, pkgdir + QStringLiteral("/contents/decomposed")));
        break;
    }
    case Case::NamedAsAnotherFormat:
        break;
    case Case::NearlyFullDisk: {
        QByteArray noise(2 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/data/noise.bin"), noise));
        break;
    }
    }

    // What the package must be once installed, made without the installer.
    const QString expected = row.filePath(QStringLiteral("expected"));
    QVERIFY(run(QStringLiteral("cp"),
        { packer.storesLinks ? QStringLiteral("-a") : QStringLiteral("-rL"), pkgdir, expected }, row.path()));
    removeHidden(expected);
    QDir(expected + QStringLiteral("/__MACOSX")).removeRecursively();
    for (const QString &link : qAsConst(leftOut) + specials) {
        QVERIFY(QFile::remove(expected + QLatin1Char('/') + link));
    }

    QString archive = row.filePath(QStringLiteral("package.") + packer.suffix);
    const QString packedDir = inFolder ? src : pkgdir;
    const QStringList entries
        = QDir(packedDir).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QVERIFY(pack(packer, archive, entries, packedDir));
    const QString target = root + QLatin1Char('/') + id;
    if (packageCase == Case::NamedAsAnotherFormat) {
        // The content decides where the name's format does not open the file.
        const QString misnamed = row.filePath(
            packer.suffix == QLatin1String("zip") ? QStringLiteral("package.tar.gz") : QStringLiteral("package.zip"));
        QVERIFY(QFile::rename(archive, misnamed));
        archive = misnamed;
    }
    if (packageCase == Case::NearlyFullDisk) {
        checkNearlyFullDisk(archive, row.filePath(QStringLiteral("small")));
        return;
    }

    if (packageCase == Case::DamagedGzip) {
        // An update must leave the installed version as it was, byte for byte.
        const QString old = row.filePath(QStringLiteral("old"));
        QVERIFY(writePackage(old, metadataJson(id, QStringLiteral("1.0"))));
        QVERIFY(runWorker(false, old, root).ok);
        const QMap<QString, QString> installed = describeTree(target);
        QVERIFY(damage(archive));
        const Outcome outcome = runWorker(true, archive, root);
        QCOMPARE(outcome.code, int(Trove::Package::PackageOpenError));
        // The reader's reason ends the message: the flipped byte fails the
        // data's check, or, where the noise around it makes it a block's
        // header, the block before.
        QVERIFY2(
            outcome.message.startsWith(QStringLiteral("Could not open package file: ") + archive + QStringLiteral(": "))
                && outcome.message.contains(QLatin1String(": the gzip data is damaged: ")),
            qPrintable(outcome.message));
        QCOMPARE(describeTree(target), installed);
        QCOMPARE(leftovers(root), QStringList());
        return;
    }

    for (const QString &link : qAsConst(leftOut)) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Leaving out the symbolic link \"(pkgdir/)?%1\" ")
                                   .arg(QRegularExpression::escape(link))));
    }
    for (const QString &special : qAsConst(specials)) {
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Leaving out \"(pkgdir/)?%1\" as FIFOs, sockets and devices")
                                   .arg(QRegularExpression::escape(special))));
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

    // What was packed, and the record that the install adds.
    QMap<QString, QString> installed = describeTree(target);
    QVERIFY(installed.remove(Trove::PackageRecord::fileName()) == 1);
    QCOMPARE(installed, describeTree(expected));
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

void tst_RealArchives::leavesOutOrRefusesWhatToolsMakeAmiss_data()
{
    QTest::addColumn<QString>("program");
    //! Run in the directory that holds the package's directory "pkg";
    //! "%A" stands for the archive.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("suffix");
    //! 0 for an install, else the job's error code.
    QTest::addColumn<int>("code");
    //! The warning the install gives.
    QTest::addColumn<QString>("warning");
    //! Entries of the package (below "pkg") that are not installed.
    QTest::addColumn<QStringList>("notInstalled");

    const QString python = QStringLiteral("python3");
    const QString c = QStringLiteral("-c");
    // The second name of a hidden file: tar stores the hidden file first.
    QTest::newRow("GNU tar, hard link to a hidden file")
        << "sh" << strings({ "-c", "ln pkg/.hidden pkg/contents/h && tar --sort=name -cf %A pkg" }) << "tar" << 0
        << "^Leaving out the hard link \"pkg/contents/h\" as it leads to nothing that is installed$"
        << strings({ "contents/h" });
    QTest::newRow("Python tarfile, hard link to nothing")
        << python
        << QStringList { c,
               QStringLiteral("import tarfile\n"
                              "with tarfile.open('%A', 'w') as t:\n"
                              "    t.add('pkg')\n"
                              "    h = tarfile.TarInfo('pkg/contents/h')\n"
                              "    h.type = tarfile.LNKTYPE\n"
                              "    h.linkname = 'pkg/contents/missing'\n"
                              "    t.addfile(h)\n") }
        << "tar" << 0 << "^Leaving out the hard link \"pkg/contents/h\" as it leads to nothing that is installed$"
        << strings({ "contents/h" });
    QTest::newRow("Python tarfile, hard link out")
        << python
        << QStringList { c,
               QStringLiteral("import tarfile\n"
                              "with tarfile.open('%A', 'w:gz') as t:\n"
                              "    t.add('pkg')\n"
                              "    h = tarfile.TarInfo('pkg/contents/h')\n"
                              "    h.type = tarfile.LNKTYPE\n"
                              "    h.linkname = '../etc/passwd'\n"
                              "    t.addfile(h)\n") }
        << "tar.gz" << 0 << "^Leaving out the hard link \"pkg/contents/h\" as it leads outside the package$"
        << strings({ "contents/h" });
    QTest::newRow("Python zipfile, NUL in a link target")
        << python
        << QStringList { c,
               QStringLiteral("import zipfile\n"
                              "with zipfile.ZipFile('%A', 'w') as z:\n"
                              "    z.write('pkg/metadata.json')\n"
                              "    link = zipfile.ZipInfo('pkg/contents/link')\n"
                              "    link.create_system = 3\n"
                              "    link.external_attr = 0o120777 << 16\n"
                              "    z.writestr(link, 'ui/main.qml\\0../../etc/passwd')\n") }
        << "zip" << int(Trove::Package::PackageOpenError)
        << "The entry \"pkg/contents/link\" is refused: its link target holds a NUL byte$" << QStringList();
    // unzip takes the central directory's name, a streaming reader the local one.
    QTest::newRow("Python zipfile, local name not the central one")
        << python
        << QStringList { c,
               QStringLiteral("import zipfile\n"
                              "with zipfile.ZipFile('%A', 'w') as z:\n"
                              "    z.write('pkg/metadata.json', 'pkg/metadata.json')\n"
                              "data = bytearray(open('%A', 'rb').read())\n"
                              "at = data.index(b'pkg/metadata.json')\n"
                              "data[at:at + 17] = b'pkg/metadata.evil'\n"
                              "open('%A', 'wb').write(data)\n") }
        << "zip" << int(Trove::Package::PackageOpenError)
        << "is refused: its local header names it \"pkg/metadata.evil\"$" << QStringList();
    QTest::newRow("7-Zip, Deflate64") << "7z" << strings({ "a", "-tzip", "-mm=Deflate64", "-bd", "%A", "pkg" }) << "zip"
                                      << int(Trove::Package::PackageOpenError)
                                      << "is refused: compression method Deflate64 is not supported$" << QStringList();
}

// Archives that the tools make of a package they were given, or that a
// package's author could make with them, that an install cannot take as
// they are: what cannot be installed is left out with one warning, as from a
// directory, and what would be read two ways is refused whole.
void tst_RealArchives::leavesOutOrRefusesWhatToolsMakeAmiss()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, suffix);
    QFETCH(int, code);
    QFETCH(QString, warning);
    QFETCH(QStringList, notInstalled);

    if (QStandardPaths::findExecutable(program).isEmpty()) {
        QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
    QTemporaryDir row(m_work.filePath(QStringLiteral("amiss-XXXXXX")));
    const QString pkgdir = row.filePath(QStringLiteral("pkg"));
    const QString root = row.filePath(QStringLiteral("root"));
    const QString id = QStringLiteral("org.example.pkg");
    QVERIFY(writePackage(pkgdir, metadataJson(id)));
    QVERIFY(writeFile(pkgdir + QStringLiteral("/.hidden"), "hidden"));
    QVERIFY(writeFile(pkgdir + QStringLiteral("/contents/ui/main.qml"), "Item {}"));
    const QString archive = row.filePath(QStringLiteral("package.") + suffix);
    arguments.replaceInStrings(QStringLiteral("%A"), archive);
    QProcess packer;
    packer.setWorkingDirectory(row.path());
    packer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    packer.setStandardOutputFile(QProcess::nullDevice());
    packer.start(program, arguments);
    QVERIFY(packer.waitForFinished(60000));
    QCOMPARE(packer.exitCode(), 0);

    // What is refused says why in the job's message; what is left out, in a warning.
    if (code == 0)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const Outcome outcome = runWorker(false, archive, root);
    QCOMPARE(outcome.code, code);
    QCOMPARE(leftovers(root), QStringList());
    const QString target = root + QLatin1Char('/') + id;
    if (code != 0) {
        QVERIFY2(QRegularExpression(warning).match(outcome.message).hasMatch(), qPrintable(outcome.message));
        QVERIFY(!QFileInfo::exists(target));
        return;
    }
    QVERIFY(outcome.ok);
    QVERIFY(QFileInfo::exists(target + QStringLiteral("/contents/ui/main.qml")));
    for (const QString &entry : qAsConst(notInstalled)) {
        QVERIFY2(!QFileInfo::exists(target + QLatin1Char('/') + entry), qPrintable(entry));
    }
}

QTEST_GUILESS_MAIN(tst_RealArchives)
#include "tst_realarchives.moc"

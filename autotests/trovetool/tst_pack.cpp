// trovetool --pack: the archive holds exactly what an install copies, the same
// bytes on every run, and installs as a tree equal to its source; what it
// refuses, it refuses with status 8 and writes nothing.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <unistd.h>
#include <utime.h>

namespace
{
// The name --pack gives when --pack-output is absent: the plug-in id, a dash, the version, then
// .tar.gz. The version 1.0 has to match cleanPackageMetadata().
const QString s_archiveName = QStringLiteral("org.example.lint-1.0.tar.gz");
// "grüße.txt": a name that is not ASCII.
const QString s_umlautName = QString::fromUtf8("gr\xc3\xbc\xc3\x9f") + QStringLiteral("e.txt");

// The package the tests pack: nested folders, an executable, a link inside,
// a non-ASCII name, and a hidden file that no install copies.
bool buildSample(const QString &root)
{
    // The letter before a path selects the kind of entry: x an executable, l a link, f a file with
    // its text after " = ", d a directory. The link's target contents/ui/main.qml is not in this
    // list but comes with the package that buildPackage() makes, as the listing in contents()
    // shows.
    return buildPackage(root, cleanPackageMetadata(),
        { QStringLiteral("x contents/code/run.sh"), QStringLiteral("l contents/main.qml -> ui/main.qml"),
            QStringLiteral("f contents/data/") + s_umlautName + QStringLiteral(" = ") + s_umlautName,
            QStringLiteral("d contents/empty"), QStringLiteral("f contents/.cache = left out") });
}

// An unreadable file gives the same empty array as an empty one, so reproducible() checks that its
// first archive has bytes before it compares the two.
QByteArray contentOf(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

//! What program writes on standard output, run in workingDirectory with
//! extra environment variables.
QString programOutput(const QString &program, const QStringList &arguments, const QString &workingDirectory,
    const QStringList &environment = QStringList())
{
    QProcess process;
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    // Each variable is split at its first equals sign, so a value may contain further ones: A=b=c
    // sets A to b=c.
    for (const QString &variable : environment)
        processEnvironment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(processEnvironment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

//! The names in an archive, as GNU tar or unzip list them.
QStringList archiveNames(const QString &archive)
{
    // Both tools are run from the root directory, so the archive has to be given by an absolute
    // path. With -Z1 unzip prints bare names, one to a line, the same form as tar -tf.
    const QString listing = archive.endsWith(QLatin1String(".zip"))
        ? programOutput(QStringLiteral("unzip"), { QStringLiteral("-Z1"), archive }, QDir::rootPath())
        : programOutput(QStringLiteral("tar"), { QStringLiteral("-tf"), archive }, QDir::rootPath());
    return listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The digest is the text between the first two single quotes of the output of --hash. A failed run
// gives an empty string, which callers rule out before they compare, since two failures would
// otherwise look equal.
QString digestOf(const ToolSandbox &sandbox, const QString &path)
{
    const ToolRun run = sandbox.run({ QStringLiteral("--hash"), path });
    return run.exitCode == 0 ? run.out.section(QLatin1Char('\''), 1, 1) : QString();
}

// Every file of the tree gets another modification time, which no archive may show.
void touchTree(const QString &root, qint64 time)
{
    const QStringList files = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : files) {
        const QString path = root + QLatin1Char('/') + name;
        const struct utimbuf times
        {
            time, time
        };
        ::utime(QFile::encodeName(path).constData(), &times);
        // A link to a directory is not entered, since it could lead out of the tree or back into
        // it without end.
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            touchTree(path, time);
    }
}
} // namespace

// Each test builds its own ToolSandbox and package, so none depends on another or on their order.
// Qt Test takes slots ending in _data as row tables and not as tests, which lets formats_data()
// sit here as a table that three other _data slots call.
class TestPack : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formats_data();
    void reproducible_data();
    void reproducible();
    void contents_data();
    void contents();
    void metadataFirst_data();
    void metadataFirst();
    void reinstallRefusedOnItsMetadata_data();
    void reinstallRefusedOnItsMetadata();
    void installsAsItsSource_data();
    void installsAsItsSource();
    void modificationTimes_data();
    void modificationTimes();
    void outputInsideThePackage();
    void refusals_data();
    void refusals();
};

// The ending of the name selects the archive format. The tests put a prefix such as "1-" before
// the name where they need two archives in one directory, which leaves the ending as it is.
void TestPack::formats_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("zip") << QStringLiteral("out.zip");
    QTest::newRow("tar.gz") << QStringLiteral("out.tar.gz");
    QTest::newRow("tar.xz") << QStringLiteral("out.tar.xz");
}

void TestPack::reproducible_data()
{
    formats_data();
}

// Packed twice, in another time zone and locale, with the files touched in
// between: the same bytes.
void TestPack::reproducible()
{
    QFETCH(QString, archive);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = sandbox.workDir() + QStringLiteral("/pkg");
    QVERIFY(buildSample(source));

    const ToolRun first = sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"),
        QStringLiteral("--pack-output"), QStringLiteral("1-") + archive });
    QCOMPARE(first.err, QStringLiteral("warning: pkg/contents/.cache: hidden entries are not installed\n"));
    QCOMPARE(first.out, sandbox.expand(QStringLiteral("Packed pkg into @WORK@/1-") + archive + QLatin1Char('\n')));
    QCOMPARE(first.exitCode, 0);

    touchTree(source, 1234567890);
    // A POSIX zone gives the offset west of UTC, so IST-5:30 is five and a half hours ahead: 00:00
    // UTC is 05:30 there. Local time written into the archive would shift by the difference
    // between the zones.
    sandbox.setEnvironment(QStringLiteral("TZ"), QStringLiteral("IST-5:30"));
    sandbox.setEnvironment(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    const ToolRun second = sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"),
        QStringLiteral("--pack-output"), QStringLiteral("2-") + archive });
    QCOMPARE(second.exitCode, 0);

    const QByteArray firstBytes = contentOf(sandbox.workDir() + QStringLiteral("/1-") + archive);
    QVERIFY(!firstBytes.isEmpty());
    QCOMPARE(firstBytes, contentOf(sandbox.workDir() + QStringLiteral("/2-") + archive));
}

void TestPack::contents_data()
{
    formats_data();
}

// Exactly what an install copies, below one folder named by the plug-in id:
// the metadata file right after the folder, then the rest in byte order of
// the paths.
void TestPack::contents()
{
    QFETCH(QString, archive);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildSample(sandbox.workDir() + QStringLiteral("/pkg")));
    // The second call adds to the tree that buildSample() made and keeps its files. It brings
    // further kinds of entry that an install leaves out: a link that leads outside, a FIFO and a
    // hidden directory.
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"), cleanPackageMetadata(),
        { QStringLiteral("l contents/passwd -> /etc/passwd"), QStringLiteral("p contents/pipe"),
            QStringLiteral("f .git/config") }));
    const ToolRun run
        = sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"), QStringLiteral("--pack-output"), archive });
    QCOMPARE(run.exitCode, 0);
    // The warnings come in the order of the paths: "." sorts before "c", so .git precedes
    // contents. The hidden directory is reported once, by its own name, and .git/config inside it
    // gets no line.
    QCOMPARE(run.err,
        QStringLiteral("warning: pkg/.git: hidden entries are not installed\n"
                       "warning: pkg/contents/.cache: hidden entries are not installed\n"
                       "warning: pkg/contents/passwd: the symbolic link leads out of the package and is not installed\n"
                       "warning: pkg/contents/pipe: FIFOs, sockets and devices are not installed\n"));
    // The empty first name yields the folder entry itself, "org.example.lint/". Directories end in
    // a slash, while the link contents/main.qml is listed like a file. In byte order
    // contents/main.qml comes before contents/ui/ because "m" is less than "u".
    QStringList expected;
    for (const QString &name : { QString(), QStringLiteral("metadata.json"), QStringLiteral("contents/"),
             QStringLiteral("contents/code/"), QStringLiteral("contents/code/run.sh"), QStringLiteral("contents/data/"),
             QStringLiteral("contents/data/") + s_umlautName, QStringLiteral("contents/empty/"),
             QStringLiteral("contents/main.qml"), QStringLiteral("contents/ui/"),
             QStringLiteral("contents/ui/main.qml") })
        expected.append(cleanPackageId() + QLatin1Char('/') + name);
    QCOMPARE(archiveNames(sandbox.workDir() + QLatin1Char('/') + archive), expected);
}

void TestPack::metadataFirst_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("expected");

    const QString desktop = QStringLiteral("[Desktop Entry]\nName=Lint\nComment=A package\nX-VPlugin-Id=")
        + cleanPackageId() + QStringLiteral("\nX-VPlugin-Version=1.0\n");
    // Of two metadata files, the one read first comes first.
    QTest::newRow("desktop and json") << QStringList { QStringLiteral("f metadata.desktop = ") + desktop }
                                      << QStringList { QStringLiteral("metadata.desktop"),
                                             QStringLiteral("metadata.json"), QStringLiteral("contents/") };
    // In whatever letter case, and before names that sort before it.
    QTest::newRow("upper case, after an earlier name")
        << QStringList { QStringLiteral("r metadata.json"),
               QStringLiteral("f METADATA.JSON = ")
                   + QString::fromUtf8(QJsonDocument::fromJson(cleanPackageMetadata()).toJson(QJsonDocument::Compact)),
               QStringLiteral("f Assets/logo.svg = <svg/>"), QStringLiteral("f A.txt = a") }
        << QStringList { QStringLiteral("METADATA.JSON"), QStringLiteral("A.txt"), QStringLiteral("Assets/") };
}

// The package's metadata files come right after its folder, whatever their
// names sort before, so that an install reads them before any data.
void TestPack::metadataFirst()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, expected);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"), cleanPackageMetadata(), entries));
    const ToolRun run = sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"), QStringLiteral("--pack-output"),
        QStringLiteral("p.tar.gz") });
    QCOMPARE(run.exitCode, 0);

    const QStringList names = archiveNames(sandbox.workDir() + QStringLiteral("/p.tar.gz"));
    // value(0) and mid() accept an empty or short list, so a failed listing ends in a failed
    // comparison and not in an access out of range.
    QCOMPARE(names.value(0), cleanPackageId() + QLatin1Char('/'));
    QStringList following;
    for (const QString &name : expected)
        following.append(cleanPackageId() + QLatin1Char('/') + name);
    QCOMPARE(names.mid(1, following.size()), following);
}

// There is no row for zip, whose directory stands at the end of the file: the half that is left
// after the cut would not list its entries.
void TestPack::reinstallRefusedOnItsMetadata_data()
{
    QTest::addColumn<QString>("archive");
    QTest::newRow("tar.gz") << QStringLiteral("out.tar.gz");
    QTest::newRow("tar.xz") << QStringLiteral("out.tar.xz");
}

// A tar can be read only from its start: the re-install of an archive that
// --pack wrote is refused on its metadata, before the data is read. Cut in
// half, so that an extraction would fail on the missing end, it still gets
// the refusal of the installed package.
void TestPack::reinstallRefusedOnItsMetadata()
{
    QFETCH(QString, archive);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = sandbox.workDir() + QStringLiteral("/pkg");
    QVERIFY(buildSample(source));
    // Data that does not compress, so that the cut lies well after the metadata.
    QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
    // The seed is fixed, so every run packs the same bytes.
    quint32 state = 1;
    for (char &byte : noise) {
        // The product wraps modulo 2^32, as unsigned arithmetic does. The first step gives 1664525
        // + 1013904223 = 1015568748, whose top byte is 60. The top byte is taken because the low
        // bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    QFile data(source + QStringLiteral("/contents/data/noise.bin"));
    QVERIFY(data.open(QIODevice::WriteOnly));
    QCOMPARE(data.write(noise), qint64(noise.size()));
    // The tool is another process and sees just what has been flushed, so the file is closed
    // before --pack runs.
    data.close();
    QCOMPARE(sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"), QStringLiteral("--pack-output"), archive })
                 .exitCode,
        0);
    const ToolRun install = sandbox.run({ QStringLiteral("-i"), archive });
    QCOMPARE(install.err, QString());
    QCOMPARE(install.exitCode, 0);
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/") + cleanPackageId();
    const QString digest = digestOf(sandbox, installed);
    QVERIFY(!digest.isEmpty());

    QFile cut(sandbox.workDir() + QLatin1Char('/') + archive);
    // resize() works by name on a file that is not open. The archive holds about 4 MiB, because
    // the noise does not shrink, so about 2 MiB remain and the metadata lies at their start.
    QVERIFY(cut.resize(cut.size() / 2));
    const ToolRun again = sandbox.run({ QStringLiteral("-i"), archive });
    QCOMPARE(again.err,
        sandbox.expand(
            QStringLiteral("Error: Installation of @WORK@/%1 failed: %2 already exists\n").arg(archive, installed)));
    QCOMPARE(again.exitCode, 4);
    QCOMPARE(digestOf(sandbox, installed), digest);
}

void TestPack::installsAsItsSource_data()
{
    formats_data();
}

// Installed, the archive gives a tree with the digest of its source; packed
// again from there, the same bytes. Names keep their bytes in whatever
// normalization (macOS makes NFD names), and two names of one file are two
// files.
void TestPack::installsAsItsSource()
{
    QFETCH(QString, archive);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = sandbox.workDir() + QStringLiteral("/pkg");
    QVERIFY(buildSample(source));
    // The letter e followed by U+0301 is the decomposed form of U+00E9. Both names look alike but
    // differ in bytes, 65 CC 81 against C3 A9 in UTF-8, so on a file system that keeps names as
    // bytes they are two files.
    const QString decomposed = QStringLiteral("contents/data/cafe") + QChar(0x301) + QStringLiteral(".txt");
    QVERIFY(buildPackage(source, QByteArray(),
        { QStringLiteral("f ") + decomposed + QStringLiteral(" = NFD"),
            QStringLiteral("f contents/data/caf") + QChar(0xe9) + QStringLiteral(".txt = NFC"),
            QStringLiteral("l contents/data/decomposed -> cafe") + QChar(0x301) + QStringLiteral(".txt") }));
    // A hard link gives the same file a second name. The archive has to deliver its content under
    // both, which the two checks for "NFD" below confirm.
    QCOMPARE(::link(QFile::encodeName(source + QLatin1Char('/') + decomposed).constData(),
                 QFile::encodeName(source + QStringLiteral("/contents/second-name.txt")).constData()),
        0);
    QCOMPARE(sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg"), QStringLiteral("--pack-output"), archive })
                 .exitCode,
        0);

    const ToolRun install = sandbox.run({ QStringLiteral("-i"), archive });
    QCOMPARE(install.err, QString());
    QCOMPARE(install.exitCode, 0);
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/") + cleanPackageId();
    // The source still has contents/.cache, which the installed tree lacks, so equal digests also
    // mean that --hash passes over that hidden file.
    const QString sourceDigest = digestOf(sandbox, sandbox.workDir() + QStringLiteral("/pkg"));
    QVERIFY(!sourceDigest.isEmpty());
    QCOMPARE(digestOf(sandbox, installed), sourceDigest);
    QVERIFY(QFileInfo(installed + QStringLiteral("/contents/code/run.sh")).isExecutable());
    QVERIFY(!QFileInfo(installed + QStringLiteral("/contents/ui/main.qml")).isExecutable());
    // symLinkTarget() returns an absolute path, with a relative target resolved from the link's
    // directory. A link that still pointed into the source would give a path below pkg.
    QCOMPARE(QFileInfo(installed + QStringLiteral("/contents/main.qml")).symLinkTarget(),
        installed + QStringLiteral("/contents/ui/main.qml"));
    QVERIFY(QFileInfo(installed + QStringLiteral("/contents/empty")).isDir());
    QVERIFY(!QFileInfo::exists(installed + QStringLiteral("/contents/.cache")));
    QCOMPARE(contentOf(installed + QLatin1Char('/') + decomposed), QByteArray("NFD"));
    QCOMPARE(contentOf(installed + QStringLiteral("/contents/second-name.txt")), QByteArray("NFD"));
    // The installed copy has its record, which neither the digest above nor
    // the archive below sees.
    QVERIFY(QFileInfo(installed + QStringLiteral("/.trove-record.json")).isFile());

    // Unlike the first packing, this one must print no warning: .cache was not installed, and the
    // hidden record is passed over without a message.
    const ToolRun repack = sandbox.run(
        { QStringLiteral("--pack"), installed, QStringLiteral("--pack-output"), QStringLiteral("again-") + archive });
    QCOMPARE(repack.err, QString());
    QCOMPARE(repack.exitCode, 0);
    QCOMPARE(contentOf(sandbox.workDir() + QStringLiteral("/again-") + archive),
        contentOf(sandbox.workDir() + QLatin1Char('/') + archive));
}

void TestPack::modificationTimes_data()
{
    // An empty epoch stands for the variable not being set by the test. 1700000000 seconds after
    // the start of 1970 is 2023-11-14 22:13:20 UTC, and 1980-01-01 is the earliest date the basic
    // time fields of a zip can hold.
    QTest::addColumn<QString>("epoch");
    QTest::addColumn<QString>("shown");
    QTest::newRow("fixed time") << QString() << QStringLiteral("1980-01-01 00:00:00");
    QTest::newRow("SOURCE_DATE_EPOCH") << QStringLiteral("1700000000") << QStringLiteral("2023-11-14 22:13:20");
}

// Every entry has the time of SOURCE_DATE_EPOCH, or the fixed one.
void TestPack::modificationTimes()
{
    QFETCH(QString, epoch);
    QFETCH(QString, shown);
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildSample(sandbox.workDir() + QStringLiteral("/pkg")));
    if (!epoch.isEmpty())
        sandbox.setEnvironment(QStringLiteral("SOURCE_DATE_EPOCH"), epoch);
    QCOMPARE(sandbox.run({ QStringLiteral("--pack"), QStringLiteral("pkg") }).exitCode, 0);

    // tar shows local time without seconds by default; --utc and --full-time make the text
    // comparable to the expected time.
    const QStringList listing = programOutput(QStringLiteral("tar"),
        { QStringLiteral("--utc"), QStringLiteral("--full-time"), QStringLiteral("-tvzf"), s_archiveName },
        sandbox.workDir())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The count is that of the names in contents(), and it keeps the loop from passing on an empty
    // listing.
    QCOMPARE(listing.size(), 11);
    for (const QString &line : listing) {
        // tar prints owner and group as numbers when the archive stores no names for them, so 0/0
        // means that nothing of the packing user is recorded.
        QVERIFY2(line.contains(QStringLiteral(" 0/0 ")), qPrintable(line));
        QVERIFY2(line.contains(QLatin1Char(' ') + shown + QLatin1Char(' ')), qPrintable(line));
        // The modes are reduced to a few: 0755 for directories and executables, 0644 for other
        // files and 0777 for links, so permissions that a umask gave do not show.
        QVERIFY2(line.startsWith(QLatin1String("drwxr-xr-x ")) || line.startsWith(QLatin1String("-rw-r--r-- "))
                || line.startsWith(QLatin1String("-rwxr-xr-x ")) || line.startsWith(QLatin1String("lrwxrwxrwx ")),
            qPrintable(line));
    }
}

// The default archive goes into the current directory, which is often the
// package's own: it is never packed into the next archive, nor is any file
// of its name.
void TestPack::outputInsideThePackage()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = sandbox.workDir() + QStringLiteral("/pkg");
    QVERIFY(buildSample(source));
    // A file of the archive's name inside contents/ must be left out too, not just the one at the
    // top.
    QVERIFY(buildPackage(source, cleanPackageMetadata(), { QStringLiteral("f contents/") + s_archiveName }));

    const ToolRun first = sandbox.run({ QStringLiteral("--pack"), QStringLiteral(".") }, source);
    QCOMPARE(first.out, QStringLiteral("Packed . into %1/%2\n").arg(source, s_archiveName));
    QCOMPARE(first.exitCode, 0);
    const QByteArray packed = contentOf(source + QLatin1Char('/') + s_archiveName);
    QVERIFY(!archiveNames(source + QLatin1Char('/') + s_archiveName).join(QLatin1Char('\n')).contains(s_archiveName));

    // The archive of the first run is now part of the tree, and --force is needed to replace it.
    // Equal bytes show that it did not get into its successor.
    const ToolRun again
        = sandbox.run({ QStringLiteral("--pack"), QStringLiteral("."), QStringLiteral("--force") }, source);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(contentOf(source + QLatin1Char('/') + s_archiveName), packed);
    // No temporary file is left beside it.
    QCOMPARE(QDir(source).entryList({ QStringLiteral(".*") }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());
}

// In the expected text, @WORK@ is left for refusals() to expand, since the sandbox does not exist
// yet when the rows are made.
void TestPack::refusals_data()
{
    QTest::addColumn<QByteArray>("metadataText");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("err");

    const QStringList pack { QStringLiteral("--pack"), QStringLiteral("pkg") };
    QTest::newRow("lint error") << cleanPackageMetadata({ { QStringLiteral("Id"), QStringLiteral("no good") } }) << pack
                                << QStringList()
                                << QStringLiteral(
                                       "error: pkg/metadata.json: Package plugin name no good contains invalid "
                                       "characters\n"
                                       "Error: pkg is not packed: an install of it would fail, as said above\n");
    QTest::newRow("existing archive")
        << cleanPackageMetadata() << pack << QStringList { QStringLiteral("existing") }
        << QStringLiteral("Error: @WORK@/%1 exists; give --force to replace it\n").arg(s_archiveName);
    // The missing version alone is a warning; it becomes a refusal because the default archive
    // name needs it.
    QTest::newRow("no version") << cleanPackageMetadata({ { QStringLiteral("Version"), QJsonValue::Null } }) << pack
                                << QStringList()
                                << QStringLiteral("warning: pkg/metadata.json: the metadata has no \"Version\"\n"
                                                  "Error: the package org.example.lint has no \"Version\" to name its "
                                                  "archive; name it with --pack-output\n");
    // With the slash the default name would turn into a path, org.example.lint-1.0/beta.tar.gz, so
    // the version is turned down.
    QTest::newRow("version that names no file")
        << cleanPackageMetadata({ { QStringLiteral("Version"), QStringLiteral("1.0/beta") } }) << pack << QStringList()
        << QStringLiteral("Error: the version \"1.0/beta\" of org.example.lint cannot name its archive (only letters A "
                          "to Z and a to z, digits and \"._+~-\" can); name it with --pack-output\n");
    QTest::newRow("unknown format") << cleanPackageMetadata()
                                    << (pack
                                           + QStringList { QStringLiteral("--pack-output"), QStringLiteral("pkg.tar") })
                                    << QStringList()
                                    << QStringLiteral(
                                           "Error: the name @WORK@/pkg.tar gives no archive format: it must end in "
                                           ".zip, .tar.gz or .tar.xz\n");
    // An empty name is told apart from an absent option, which would select the default name.
    QTest::newRow("empty output name") << cleanPackageMetadata()
                                       << (pack + QStringList { QStringLiteral("--pack-output"), QString() })
                                       << QStringList()
                                       << QStringLiteral(
                                              "Error: --pack-output needs the name of the archive to write\n");
    QTest::newRow("output folder missing")
        << cleanPackageMetadata()
        << (pack + QStringList { QStringLiteral("--pack-output"), QStringLiteral("none/pkg.zip") }) << QStringList()
        << QStringLiteral("Error: Could not pack pkg into @WORK@/none/pkg.zip: Cannot create "
                          "a file in @WORK@/none: No such file or directory\n");
    QTest::newRow("not a directory") << cleanPackageMetadata()
                                     << QStringList { QStringLiteral("--pack"), QStringLiteral("pkg/metadata.json") }
                                     << QStringList()
                                     << QStringLiteral(
                                            "Error: pkg/metadata.json is not a package directory: --pack takes the "
                                            "directory to pack\n");
    QTest::newRow("SOURCE_DATE_EPOCH not a number")
        << cleanPackageMetadata() << pack << QStringList { QStringLiteral("SOURCE_DATE_EPOCH=yesterday") }
        << QStringLiteral("Error: SOURCE_DATE_EPOCH is not a number of seconds: yesterday\n");
}

void TestPack::refusals()
{
    QFETCH(QByteArray, metadataText);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, setup);
    QFETCH(QString, err);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"), metadataText));
    const QString existing = sandbox.workDir() + QLatin1Char('/') + s_archiveName;
    // "existing" puts an archive where the default one goes; NAME=value sets
    // an environment variable.
    for (const QString &variable : setup) {
        if (variable == QLatin1String("existing")) {
            QFile file(existing);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed when it goes out of scope at the end of this branch, so "kept" is
            // on disk before the tool runs.
            file.write("kept");
        } else {
            sandbox.setEnvironment(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
        }
    }
    // The list is taken after the setup, so it includes the package and an existing archive.
    // Hidden entries count, so that a temporary file left behind would show.
    const QStringList before
        = QDir(sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const ToolRun run = sandbox.run(arguments);
    QCOMPARE(run.err, sandbox.expand(err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 8);
    // Nothing written, nothing replaced.
    QCOMPARE(QDir(sandbox.workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    if (QFileInfo::exists(existing))
        QCOMPARE(contentOf(existing), QByteArray("kept"));
}

// The moc output has to be included below because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestPack)
#include "tst_pack.moc"

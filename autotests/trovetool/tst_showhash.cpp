// trovetool's description of one package (show) and its digest (hash).

#include "tooltest.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

namespace
{
// out with @SIZE@ as the size of the package directory, and @INSTALLED@ as the
// line of its install time where the file system keeps it.
QString expandShown(QString out, const QString &directory)
{
    // On a file system that records no creation time the birth time is invalid, installed stays
    // empty and replacing @INSTALLED@ removes the line altogether. The newline is part of the
    // replacement, so rows write the placeholder without one of their own.
    const QDateTime born = QFileInfo(directory).birthTime();
    const QString installed
        = born.isValid() ? QStringLiteral(" Installed : %1\n").arg(born.toUTC().toString(Qt::ISODate)) : QString();
    // QLocale() is the default locale of the test process, so the expected size matches only if
    // the tool run formats sizes by the same rules.
    return out.replace(QStringLiteral("@SIZE@"), QLocale().formattedDataSize(filesSize(directory)))
        .replace(QStringLiteral("@INSTALLED@"), installed);
}
} // namespace

// Runs the tool on packages written on the spot and compares what it prints and returns. No state
// is shared between the functions: each builds its own ToolSandbox, and show() and hash() build a
// new one for every data row, so a package written for one row cannot change the result of
// another.
class TestShowHash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void show_data();
    void show();
    void hash_data();
    void hash();
    void hashFollowsContents();
    void archiveDescribedWithoutExtraction();
};

// A row holds the command line and the three things a run leaves: standard output, standard error
// and exit status. Rows that succeed expect status 0 and an empty err; rows that fail expect an
// empty out, with status 3 where nothing is found and 2 where the choice is ambiguous.
void TestShowHash::show_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Expected output may hold @DATA@ and @WORK@, which the sandbox fills in, and @SIZE@ and
    // @INSTALLED@, which expandShown() fills in after the run. The err column is compared as it
    // stands, so its rows can use no placeholder.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");

    // The six lines that scripts have read for long come first, as they were;
    // the rest only where the package has a value.
    QTest::newRow("installed id") << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.installed") }
                                  << QStringLiteral("Showing info for package: org.example.installed\n"
                                                    "      Name : Installed\n"
                                                    "   Comment : Installed for the tests\n"
                                                    "    Plugin : org.example.installed\n"
                                                    "    Author : Ada Lindqvist\n"
                                                    "      Path : @DATA@/trove/packages/org.example.installed\n"
                                                    "   Version : 1.0\n"
                                                    "   License : GPL-2.0-or-later\n"
                                                    "   Website : https://example.org/installed\n"
                                                    "   Authors : Ada Lindqvist <ada@example.org>, Bo Tanaka\n"
                                                    "      Size : @SIZE@\n"
                                                    "@INSTALLED@"
                                                    "    Signer : unsigned\n")
                                  << QString() << 0;
    // No comment: the description stands in; no author: the label stands alone.
    QTest::newRow("relative package directory") << QStringList { QStringLiteral("-s"), QStringLiteral("hello") }
                                                << QStringLiteral("Showing info for package: hello\n"
                                                                  "      Name : Package org.example.hello\n"
                                                                  "   Comment : A package for the tests\n"
                                                                  "    Plugin : org.example.hello\n"
                                                                  "    Author : \n"
                                                                  "      Path : @WORK@/hello\n"
                                                                  "   Version : 1.0\n"
                                                                  "      Size : @SIZE@\n"
                                                                  "    Signer : unsigned\n")
                                                << QString() << 0;
    // Shared by two rows, since naming the type and letting the tool find it have to give the same
    // text. The packages under @DATA@ expect the install time line, while the hello directory in
    // the work directory expects none.
    const QString qmlOne = QStringLiteral("Showing info for package: qml.one\n"
                                          "      Name : Package qml.one\n"
                                          "   Comment : A package for the tests\n"
                                          "    Plugin : qml.one\n"
                                          "    Author : \n"
                                          "      Path : @DATA@/trove/genericqml/qml.one\n"
                                          "   Version : 1.0\n"
                                          "      Size : @SIZE@\n"
                                          "@INSTALLED@"
                                          "    Signer : unsigned\n");
    QTest::newRow("installed id of another type") << QStringList { QStringLiteral("-s"), QStringLiteral("qml.one"),
        QStringLiteral("-t"), QStringLiteral("Trove/GenericQML") }
                                                  << qmlOne << QString() << 0;
    // Without -t, the one type whose root holds it.
    QTest::newRow("installed as another type only")
        << QStringList { QStringLiteral("-s"), QStringLiteral("qml.one") } << qmlOne << QString() << 0;
    // An explicit -t limits the search to that type. The package lies under genericqml, so asking
    // for Trove/Generic fails with 3, although the same id without -t is found by the row above.
    QTest::newRow("installed as another type, -t names the working one")
        << QStringList { QStringLiteral("-s"), QStringLiteral("qml.one"), QStringLiteral("-t"),
               QStringLiteral("Trove/Generic") }
        << QString() << QStringLiteral("Error: Can't find plugin metadata: qml.one\n") << 3;
    // With two candidates the tool picks neither. The message lists the types in a fixed order, so
    // a change in the order in which types are searched shows up here.
    QTest::newRow("installed as two other types")
        << QStringList { QStringLiteral("-s"), QStringLiteral("twice") } << QString()
        << QStringLiteral("Error: Plugin twice is installed as more than one package type: Trove/GenericQML, "
                          "Test/Addon; choose one with -t\n")
        << 2;
    // This id is written nowhere by show(), and it gets the same message and status as an id that
    // is installed under a type other than the one named by -t.
    QTest::newRow("not installed") << QStringList { QStringLiteral("-s"), QStringLiteral("org.example.nothing") }
                                   << QString()
                                   << QStringLiteral("Error: Can't find plugin metadata: org.example.nothing\n") << 3;
}

// Writes the same five packages for every row, so that each lookup happens beside the others: an
// id must be found, or reported as ambiguous, while unrelated packages are installed too.
void TestShowHash::show()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The macro has to expand to a string literal, because QStringLiteral accepts nothing else.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    // Only this package gets a license, a website and authors. The others lack them, and their
    // expected text has no such lines, which checks that absent values are left out.
    QJsonObject installed = pluginObject(QStringLiteral("org.example.installed"));
    installed.insert(QStringLiteral("Name"), QStringLiteral("Installed"));
    installed.insert(QStringLiteral("License"), QStringLiteral("GPL-2.0-or-later"));
    installed.insert(QStringLiteral("Website"), QStringLiteral("https://example.org/installed"));
    // One author has a mail address and the other has none, which covers both forms in the Authors
    // line: a name followed by the address in angle brackets, and a bare name. The older Author
    // line shows the first name only.
    installed.insert(QStringLiteral("Authors"),
        QJsonArray { author(QStringLiteral("Ada Lindqvist"), QStringLiteral("ada@example.org")),
            QJsonObject { { QStringLiteral("Name"), QStringLiteral("Bo Tanaka") } } });
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.installed"), installed,
        { { QStringLiteral("Comment"), QStringLiteral("Installed for the tests") } });
    writePackage(
        sandbox.dataHome() + QStringLiteral("/trove/genericqml/qml.one"), pluginObject(QStringLiteral("qml.one")));
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(QStringLiteral("org.example.hello")));
    // The same id goes under two type roots, neither of them the trove/packages root that holds
    // the first package. Removing either copy would turn the ambiguity row into a plain success.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/genericqml/twice"), pluginObject(QStringLiteral("twice")));
    writePackage(sandbox.dataHome() + QStringLiteral("/test/addons/twice"), pluginObject(QStringLiteral("twice")));

    const ToolRun run = sandbox.run(arguments);
    // The directory to measure is taken from the tool's own output. This does not weaken the check
    // of the path, since the expected text spells it out through @DATA@ or @WORK@. When a run
    // fails there is no match and shown is empty, which does no harm: the expected output is empty
    // as well and holds no placeholder.
    const QString shown = QRegularExpression(QStringLiteral("      Path : (.*)\n")).match(run.out).captured(1);
    QCOMPARE(run.out, expandShown(sandbox.expand(out), shown));
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, status);
}

// Success names the package's own path; failure names the argument as given.
void TestShowHash::hash_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("status");

    // Values are streamed in the order in which the columns were added, so rows give argument,
    // out, status and then err, unlike the rows of show_data().
    QTest::addColumn<QString>("err");

    // This row and the next expect the same absolute path, although the next passes only "hello":
    // the tool resolves a relative argument against its working directory before printing it.
    QTest::newRow("absolute") << QStringLiteral("@WORK@/hello")
                              << QStringLiteral("SHA1 hash for Package at @WORK@/hello: '@DIGEST@'\n") << 0
                              << QString();
    QTest::newRow("relative") << QStringLiteral("hello")
                              << QStringLiteral("SHA1 hash for Package at @WORK@/hello: '@DIGEST@'\n") << 0
                              << QString();
    QTest::newRow("nothing there") << QStringLiteral("missing/package") << QString() << 9
                                   << QStringLiteral("Failed to generate a Package hash for missing/package\n");
}

void TestShowHash::hash()
{
    QFETCH(QString, argument);
    QFETCH(QString, out);
    QFETCH(int, status);
    QFETCH(QString, err);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(QStringLiteral("org.example.hello")));

    // Expansion changes only the argument of the absolute row; the other two hold no placeholder
    // and reach the tool as written.
    const ToolRun run = sandbox.run({ QStringLiteral("--hash"), sandbox.expand(argument) });
    // The digest is copied from the output into the expected text, so this test fixes its form, 40
    // lower-case hexadecimal digits in quotes at the end, and not its value. Output of another
    // form captures nothing, the expected text then ends in two adjacent quotes, and the
    // comparison fails.
    const QString digest = QRegularExpression(QStringLiteral("'([0-9a-f]{40})'\n$")).match(run.out).captured(1);
    QCOMPARE(run.out, sandbox.expand(out).replace(QStringLiteral("@DIGEST@"), digest));
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, status);
}

// Complements hash(), which does not look at the value: equal contents in two directories must
// give equal digests, and a change to one file must give another.
void TestShowHash::hashFollowsContents()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString first = writePackage(sandbox.path(QStringLiteral("first")), pluginObject(QStringLiteral("a")));
    const QString second = writePackage(sandbox.path(QStringLiteral("second")), pluginObject(QStringLiteral("a")));
    // Cuts the output from the last ": '" on, because the text before it names the package path,
    // which differs between the two directories.
    const auto digest = [&sandbox](const QString &path) {
        const QString out = sandbox.run({ QStringLiteral("--hash"), path }).out;
        return out.mid(out.lastIndexOf(QLatin1String(": '")));
    };

    const QString before = digest(first);
    // The length is 3 for ": '", 40 for the digits, 1 for the closing quote and 1 for the newline,
    // 45 in all. Without this check two failed runs, both with empty output, would pass as equal
    // digests.
    QCOMPARE(before.length(), 45);
    // The directories are called first and second, so equality also shows that the directory name
    // does not enter the digest.
    QCOMPARE(digest(second), before);

    QFile script(second + QStringLiteral("/contents/ui/main.qml"));
    QVERIFY(script.open(QIODevice::Append));
    script.write("// changed\n");
    // QFile buffers what is written. Closing it here hands the new bytes to the system before the
    // tool, a separate process, reads the file.
    script.close();
    QVERIFY(digest(second) != before);
}

// --show and --appstream-metainfo of an archive read its metadata entry and
// stop there: an entry further on that extraction refuses (a name that climbs
// out of the package) does not matter to them, and the path shown is the
// archive's.
void TestShowHash::archiveDescribedWithoutExtraction()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source
        = writePackage(sandbox.workDir() + QStringLiteral("/pkg"), pluginObject(QStringLiteral("org.example.archived")),
            { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    const QString archive = sandbox.workDir() + QStringLiteral("/pkg.tar");
    // Entries lie in a tar file in the order they are added, so metadata.json comes first and the
    // bad entry last. In contents/../../evil the first .. leads back to the package root and the
    // second leaves it. TarInfo has size 0 by default, so that entry needs no data. With python3
    // -c, argv[1] is the source directory and argv[2] the archive.
    const QString script = QStringLiteral("import sys, tarfile\n"
                                          "with tarfile.open(sys.argv[2], 'w', format=tarfile.GNU_FORMAT) as tar:\n"
                                          "    tar.add(sys.argv[1] + '/metadata.json', 'metadata.json')\n"
                                          "    tar.add(sys.argv[1] + '/contents', 'contents')\n"
                                          "    tar.addfile(tarfile.TarInfo('contents/../../evil'))\n");
    QVERIFY(PackageFixture::run(
        QStringLiteral("python3"), { QStringLiteral("-c"), script, source, archive }, sandbox.workDir()));
    // Installing it fails: the install applies every check.
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), archive }).exitCode, 4);

    const ToolRun show = sandbox.run({ QStringLiteral("--show"), archive });
    QCOMPARE(show.err, QString());
    QCOMPARE(show.exitCode, 0);
    QVERIFY(show.out.contains(QStringLiteral("    Plugin : org.example.archived\n")));
    QVERIFY2(show.out.contains(QStringLiteral("      Path : %1\n").arg(archive)), qPrintable(show.out));
    QVERIFY2(!show.out.contains(QLatin1String("Size :")), "an archive is not what an install copies");

    const ToolRun appstream = sandbox.run({ QStringLiteral("--appstream-metainfo"), archive });
    QCOMPARE(appstream.exitCode, 0);
    QVERIFY(appstream.out.contains(QStringLiteral("<id>org.example.archived</id>")));
}

// Needs no display, as it creates only a QCoreApplication. The moc file is included below because
// the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestShowHash)

#include "tst_showhash.moc"

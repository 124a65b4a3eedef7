// trovetool --lint: each finding shown by a small package that has it and
// nothing else, as the line the tool prints; a package that lints clean; an
// archive read the way the installer reads it; and the JSON document.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

namespace
{
// The lines that --lint prints for the findings, then the summary.
QString lintOutput(const QString &path, const QStringList &findings)
{
    // A line counts as an error when it starts with "error: ", and the rest count as warnings. For
    // one error line and two warning lines the summary for pkg reads "pkg: errors: 1, warnings:
    // 2". An empty list gives the summary alone, with two zeros.
    int errors = 0;
    for (const QString &line : findings)
        errors += line.startsWith(QLatin1String("error: ")) ? 1 : 0;
    QString out;
    for (const QString &line : findings)
        out += line + QLatin1Char('\n');
    // The arguments are filled in one after another, so a path that itself held "%2" or "%3" would
    // be changed by the later calls. Keep percent signs out of the package names used here.
    return out + QStringLiteral("%1: errors: %2, warnings: %3\n").arg(path).arg(errors).arg(findings.size() - errors);
}

// Asks about the test's own PATH, not the one set in a sandbox. The rows that expect the
// validator's words, or its silence, depend on this answer.
bool hasValidator()
{
    // findExecutable() returns an empty string when no directory of PATH has the program.
    return !QStandardPaths::findExecutable(QStringLiteral("appstreamcli")).isEmpty();
}
} // namespace

// Each test slot runs once for each row of the slot of the same name with "_data" added, and
// json() runs once without rows. The slots keep no state in the class: each builds its own sandbox
// and package, so rows can be added, removed or run alone.
class TestLint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findings_data();
    void findings();
    void archives_data();
    void archives();
    void json();
    void unreadableFiles_data();
    void unreadableFiles();

private:
    // With validator true the row is skipped on a machine without appstreamcli. With false it runs
    // on any machine, and findings() hides the program from the tool.
    void addRow(const char *name, const QByteArray &metadataText, const QStringList &entries, const QStringList &lines,
        bool validator = true);
};

void TestLint::addRow(const char *name, const QByteArray &metadataText, const QStringList &entries,
    const QStringList &lines, bool validator)
{
    // The values must follow the order and the types of the columns that findings_data() adds:
    // bytes, two string lists, then a bool. Qt Test checks the types when the test runs, not when
    // it is compiled, so the columns and this line have to change together.
    QTest::newRow(name) << metadataText << entries << lines << validator;
}

void TestLint::findings_data()
{
    // The columns have to exist before the first addRow(), because newRow() fills the table that
    // they define.
    QTest::addColumn<QByteArray>("metadataText");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("validator");

    // No expected findings still means one line of output, "pkg: errors: 0, warnings: 0". The rows
    // below vary this package, so a new finding that the clean package triggers makes this row
    // fail and many others with it.
    addRow("clean", cleanPackageMetadata(), {}, {});
    addRow("clean, with a link inside and an executable", cleanPackageMetadata(),
        { QStringLiteral("x contents/code/run.sh"), QStringLiteral("l contents/main.qml -> ui/main.qml") }, {});

    // Errors: what makes an install fail, with the installer's own words.
    addRow("no metadata file", QByteArray(), {}, { QStringLiteral("error: pkg: Could not open metadata file: pkg") });
    // The offset counts bytes from the start of the text: the comma after "x" is the 23rd byte and
    // the brace that follows it, where the parser stops, is the 24th. Changing this metadata text
    // moves the number. The words after it are those of Qt's JSON parser.
    addRow("metadata that does not parse", QByteArray("{\"VPlugin\": {\"Id\": \"x\",}}"), {},
        { QStringLiteral("error: pkg/metadata.json: No metadata file in package: pkg (metadata.json: at offset 24: "
                         "object is missing after a comma)") });
    // Null as the value of a field leaves the tool without that field, so the finding is that of a
    // package without an identifier.
    addRow("no Id", cleanPackageMetadata({ { QStringLiteral("Id"), QJsonValue::Null } }), {},
        { QStringLiteral("error: pkg/metadata.json: Package plugin name not specified: pkg") });
    addRow("an identifier with a space",
        cleanPackageMetadata({ { QStringLiteral("Id"), QStringLiteral("org.example.two words") } }), {},
        { QStringLiteral(
            "error: pkg/metadata.json: Package plugin name org.example.two words contains invalid characters") });
    // The whole metadata.desktop is a single entry, with its text after the equals sign. The files
    // are listed as desktop, then json, while the identifiers come as org.example.lint, which is
    // in the JSON file, then org.example.other, so the two lists do not pair up by position.
    addRow("two metadata files naming different identifiers", cleanPackageMetadata(),
        { QStringLiteral(
            "f metadata.desktop = [Desktop Entry]\nName=Other\nComment=Another "
            "package\nX-VPlugin-Id=org.example.other\n"
            "X-VPlugin-Version=1.0\nX-VPlugin-License=MIT\nX-VPlugin-Author=Bo\nX-VPlugin-Email=bo@example.org\n") },
        { QStringLiteral("error: pkg/metadata.desktop: The metadata files metadata.desktop, metadata.json of pkg name "
                         "different plugins: org.example.lint and org.example.other") });

    // Warnings: what installs, but not as written.
    addRow("hidden file", cleanPackageMetadata(), { QStringLiteral("f contents/.notes") },
        { QStringLiteral("warning: pkg/contents/.notes: hidden entries are not installed") });
    // Two files lie in the hidden folder, yet one line is expected, for the folder itself. A
    // finding for each file below it would make this row fail.
    addRow("hidden folder, named once", cleanPackageMetadata(),
        { QStringLiteral("f .git/config"), QStringLiteral("f .git/HEAD") },
        { QStringLiteral("warning: pkg/.git: hidden entries are not installed") });
    addRow("absolute link", cleanPackageMetadata(), { QStringLiteral("l passwd -> /etc/passwd") },
        { QStringLiteral("warning: pkg/passwd: the symbolic link leads out of the package and is not installed") });
    // The target is resolved from the folder of the link: from pkg/contents the first ".." is pkg
    // and the second is the folder around it, so the link leaves the package although it is
    // relative.
    addRow("relative link out of the package", cleanPackageMetadata(), { QStringLiteral("l contents/up -> ../../") },
        { QStringLiteral(
            "warning: pkg/contents/up: the symbolic link leads out of the package and is not installed") });
    // The link stays inside the package, since ../.secret from contents is pkg/.secret. That file
    // is hidden and is left out, so a link to it would dangle once installed, and both entries get
    // a finding.
    addRow("link to a hidden entry", cleanPackageMetadata(),
        { QStringLiteral("f .secret"), QStringLiteral("l contents/secret -> ../.secret") },
        { QStringLiteral("warning: pkg/.secret: hidden entries are not installed"),
            QStringLiteral("warning: pkg/contents/secret: the symbolic link leads to nothing that is installed, and "
                           "is not installed either") });
    // The target would be pkg/contents/nothing, which does not exist. The wording is that of the
    // link to a hidden entry, as what counts is whether the target gets installed.
    addRow("dangling link", cleanPackageMetadata(), { QStringLiteral("l contents/gone -> nothing") },
        { QStringLiteral("warning: pkg/contents/gone: the symbolic link leads to nothing that is installed, and is "
                         "not installed either") });
    addRow("FIFO", cleanPackageMetadata(), { QStringLiteral("p contents/pipe") },
        { QStringLiteral("warning: pkg/contents/pipe: FIFOs, sockets and devices are not installed") });
    // The second argument takes keys such as TroveStructure and X-Trove-Dependencies, while Id,
    // Name and License go into the first, which is empty here.
    addRow("unknown package type",
        cleanPackageMetadata({}, { { QStringLiteral("TroveStructure"), QStringLiteral("Example/Unknown") } }), {},
        { QStringLiteral(
            "warning: pkg/metadata.json: no installed package structure knows the package type Example/Unknown") });
    // A type named by the older key is looked up as one named by TroveStructure is, and the
    // finding has the same words.
    addRow("unknown legacy service type",
        cleanPackageMetadata({}, { { QStringLiteral("X-Lumen-ServiceType"), QStringLiteral("Example/Legacy") } }), {},
        { QStringLiteral(
            "warning: pkg/metadata.json: no installed package structure knows the package type Example/Legacy") });
    // The "r" entry takes away the main script that the package otherwise has. This is a warning,
    // not an error: the exit code stays 0, as the package installs but does not load.
    addRow("required file of the type missing",
        cleanPackageMetadata({}, { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/GenericQML") } }),
        { QStringLiteral("r contents/ui/main.qml") },
        { QStringLiteral("warning: pkg: the package type Trove/GenericQML requires the entry \"mainscript\" (Main "
                         "Script File), which is missing: packages of this type that lack it do not load") });
    // The entry reported is the later one in sorted order, where upper case comes first, and the
    // message names the earlier one. The row needs a file system that tells case apart; elsewhere
    // both entries would be one file.
    addRow("names differing only in case", cleanPackageMetadata(),
        { QStringLiteral("f contents/README"), QStringLiteral("f contents/readme") },
        { QStringLiteral("warning: pkg/contents/readme: the name differs from that of pkg/contents/README only in "
                         "letter case, which is not portable") });
    // In these literals a doubled backslash is one character, so the file is named a, backslash,
    // b, and the message shows a single backslash between quotes.
    addRow("backslash", cleanPackageMetadata(), { QStringLiteral("f contents/a\\b") },
        { QStringLiteral("warning: pkg/contents/a\\b: the name contains \"\\\", which is not portable") });
    // The entry is a folder, so that names of folders are covered and not just those of files.
    addRow("colon", cleanPackageMetadata(), { QStringLiteral("d contents/c:d") },
        { QStringLiteral("warning: pkg/contents/c:d: the name contains \":\", which is not portable") });
    // The escape is a tab followed by "here". The tool prints the tab unchanged, so the expected
    // line holds a real tab as well.
    addRow("control character", cleanPackageMetadata(), { QStringLiteral("f contents/tab\there") },
        { QStringLiteral("warning: pkg/contents/tab\there: the name contains a control character") });
    // The finding is about the bit and not the file, unlike the rows above where the entry itself
    // is left out.
    addRow("set-uid", cleanPackageMetadata(), { QStringLiteral("u contents/tool") },
        { QStringLiteral("warning: pkg/contents/tool: the set-uid bit is not installed") });
    addRow("set-gid", cleanPackageMetadata(), { QStringLiteral("g contents/tool") },
        { QStringLiteral("warning: pkg/contents/tool: the set-gid bit is not installed") });
    // The AppStream validator misses some of them too.
    const struct
    {
        // The second member is what the validator says after "reports ", or an empty string when
        // it has no complaint and the tool's own finding is the one line expected. For License the
        // 7 is a line of the AppStream document that the tool writes, so a change in the layout of
        // that document can move it. The "~" for Name stands where such a line number would be.
        const char *field;
        QString validator;
    } fields[] = {
        { "Name", QStringLiteral("(error): org.example.lint:~: component-name-missing") },
        { "Version", QString() },
        { "License", QStringLiteral("(warning): org.example.lint:7: tag-empty project_license") },
        { "Authors", QString() },
    };
    // Each turn adds one row, named after the field that is taken out. For Version the row expects
    // one warning, for License two.
    for (const auto &missing : fields) {
        QStringList lines {
            QStringLiteral("warning: pkg/metadata.json: the metadata has no \"%1\"").arg(QLatin1String(missing.field))
        };
        // The order matters, as the output is compared as a whole: the tool's own finding about
        // the metadata comes before the validator's.
        if (!missing.validator.isEmpty())
            lines.append(
                QStringLiteral("warning: pkg/metadata.json: the AppStream validator reports ") + missing.validator);
        addRow(missing.field, cleanPackageMetadata({ { QLatin1String(missing.field), QJsonValue::Null } }), {}, lines);
    }
    // Without a summary no AppStream document is written, so none is checked.
    addRow("Description", cleanPackageMetadata({ { QStringLiteral("Description"), QJsonValue::Null } }), {},
        { QStringLiteral("warning: pkg/metadata.json: the metadata has no \"Description\"") });
    // The same unknown licence is reported twice, by the tool's own licence table and by the
    // validator, which sees it because the text is written to the document unchanged. Its line
    // number is that of the row with an empty licence.
    addRow("licence without an SPDX identifier",
        cleanPackageMetadata({ { QStringLiteral("License"), QStringLiteral("Homebrew") } }), {},
        { QStringLiteral("warning: pkg/metadata.json: the licence \"Homebrew\" is not one that the licence table maps "
                         "to an SPDX identifier, and is written to AppStream as it stands"),
            QStringLiteral("warning: pkg/metadata.json: the AppStream validator reports (warning): "
                           "org.example.lint:7: spdx-license-unknown Homebrew") });
    // The scheme of the dependency, here "nothere", with "handler" added gives the program name
    // notherehandler. The first folder searched is the one that findings() puts into
    // TROVE_DEP_RESOLVERS_PATH, and the second is fixed when the test is built. @ROOT@ is replaced
    // just before the comparison, since the sandbox does not exist yet when the rows are made.
    addRow("dependency without a handler",
        cleanPackageMetadata(
            {}, { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { QStringLiteral("nothere://thing") } } }),
        {},
        { QStringLiteral("warning: pkg/metadata.json: no handler for the dependency nothere://thing is found on this "
                         "machine (the program notherehandler, looked for in @ROOT@/handlers, " TROVE_HANDLER_DIR
                         "), so an install here fails") });
    // An identifier without dots is good enough for an install, so there is no error, but
    // AppStream expects a reversed domain name. Although the validator calls it an error, the tool
    // reports a warning and exits with 0.
    addRow("AppStream validator's complaint",
        cleanPackageMetadata({ { QStringLiteral("Id"), QStringLiteral("lintpackage") } }), {},
        { QStringLiteral("warning: pkg/metadata.json: the AppStream validator reports (error): lintpackage:3: "
                         "cid-is-not-rdns lintpackage") });
    // The package is clean, so the one warning comes from the missing program. A missing validator
    // is reported instead of being passed over, which is why the other rows cannot run without it.
    addRow("AppStream validator not installed", cleanPackageMetadata(), {},
        { QStringLiteral("warning: pkg/metadata.json: the AppStream metainfo that --appstream-metainfo writes was not "
                         "checked: appstreamcli is not installed") },
        false);
    // Every finding at once, errors first.
    addRow("several", cleanPackageMetadata({ { QStringLiteral("Id"), QJsonValue::Null } }),
        { QStringLiteral("f .hidden"), QStringLiteral("u contents/tool") },
        { QStringLiteral("error: pkg/metadata.json: Package plugin name not specified: pkg"),
            QStringLiteral("warning: pkg/.hidden: hidden entries are not installed"),
            QStringLiteral("warning: pkg/contents/tool: the set-uid bit is not installed") });
}

// Builds the package of the row, lints it in a fresh sandbox and compares the complete output, so
// a finding too many fails as surely as one too few, and so does a wrong order.
void TestLint::findings()
{
    QFETCH(QByteArray, metadataText);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, lines);
    QFETCH(bool, validator);
    // Without appstreamcli the tool adds its "was not checked" warning, which the rows with
    // validator true do not expect. They are skipped then, not failed.
    if (validator && !hasValidator())
        QSKIP("appstreamcli is not installed");

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The package is made in the working directory and handed to the tool as plain "pkg", which is
    // why the expected lines start with "pkg" and not with a path that changes from run to run.
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"), metadataText, entries));
    QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("handlers"))));
    sandbox.setEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"), sandbox.path(QStringLiteral("handlers")));
    // PATH is reduced to the handlers folder, in which this test puts no program, so the tool
    // finds no appstreamcli even on a machine that has it.
    if (!validator)
        sandbox.setEnvironment(QStringLiteral("PATH"), sandbox.path(QStringLiteral("handlers")));

    const ToolRun run = sandbox.run({ QStringLiteral("--lint"), QStringLiteral("pkg") });
    QVERIFY(!run.crashed);
    QCOMPARE(run.out, sandbox.expand(lintOutput(QStringLiteral("pkg"), lines)));
    // Errors are printed before warnings, so the first line tells whether there is one. The
    // summary cannot be mistaken for it, as it starts with the path. Warnings alone leave the exit
    // code at 0.
    QCOMPARE(run.exitCode, run.out.startsWith(QLatin1String("error: ")) ? 5 : 0);
}

void TestLint::archives_data()
{
    // A row gives the entries of the package, the program and arguments that pack it, the archive
    // to lint and the findings. The program runs beside the pkg folder, so the file names in its
    // arguments are relative to the working directory.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QStringList>("lines");

    // Naming the folder "pkg", and not its contents, puts everything in the archive under one top
    // folder. The paths of findings then have both names, as in pkg.tar.gz/pkg/contents, while an
    // archive without that folder gives pkg.zip/contents.
    const QStringList tarWrapped { QStringLiteral("-czf"), QStringLiteral("pkg.tar.gz"), QStringLiteral("pkg") };
    QTest::newRow("tar.gz with a top folder")
        << QStringList() << QStringLiteral("tar") << tarWrapped << QStringLiteral("pkg.tar.gz") << QStringList();
    // Entries are named as they lie in the archive.
    QTest::newRow("zip without a top folder, hidden file")
        << QStringList { QStringLiteral("f contents/.DS_Store") } << QStringLiteral("sh")
        << QStringList { QStringLiteral("-c"), QStringLiteral("cd pkg && zip -qry ../pkg.zip .") }
        << QStringLiteral("pkg.zip")
        << QStringList { QStringLiteral("warning: pkg.zip/contents/.DS_Store: hidden entries are not installed") };
    // Left out, as from a directory: the reader never writes it.
    QTest::newRow("tar.gz with a top folder, link leading out")
        << QStringList { QStringLiteral("l contents/passwd -> ../../../etc/passwd") } << QStringLiteral("sh")
        << QStringList { QStringLiteral("-c"), QStringLiteral("tar -czf pkg.tar.gz pkg") }
        << QStringLiteral("pkg.tar.gz")
        << QStringList { QStringLiteral("warning: pkg.tar.gz/pkg/contents/passwd: the symbolic link leads out of the "
                                        "package and is not installed") };
    // Inside the archive, outside the package once its folder is installed
    // under the package's identifier.
    QTest::newRow("tar.gz with a top folder, link naming the folder")
        << QStringList { QStringLiteral("l contents/self -> ../../pkg/metadata.json") } << QStringLiteral("sh")
        << QStringList { QStringLiteral("-c"), QStringLiteral("tar -czf pkg.tar.gz pkg") }
        << QStringLiteral("pkg.tar.gz")
        << QStringList { QStringLiteral("warning: pkg.tar.gz/pkg/contents/self: the symbolic link leads out of the "
                                        "package and is not installed") };
    // Left out, as from a directory, and the archive is still installed.
    QTest::newRow("FIFO in a tar") << QStringList { QStringLiteral("p contents/pipe") } << QStringLiteral("tar")
                                   << QStringList { QStringLiteral("-cf"), QStringLiteral("pkg.tar"),
                                          QStringLiteral("pkg") }
                                   << QStringLiteral("pkg.tar")
                                   << QStringList { QStringLiteral(
                                          "warning: pkg.tar/pkg/contents/pipe: FIFOs, sockets and devices are not "
                                          "installed") };
    // Two names of one file install as two files; a second name of a hidden
    // file is left out as a link to it would be.
    QTest::newRow("tar with hard links")
        << QStringList { QStringLiteral("f contents/a.txt"), QStringLiteral("f .hidden") } << QStringLiteral("sh")
        << QStringList { QStringLiteral("-c"),
               QStringLiteral("ln pkg/contents/a.txt pkg/contents/b.txt && ln pkg/.hidden pkg/contents/h "
                              "&& tar --sort=name -cf pkg.tar pkg") }
        << QStringLiteral("pkg.tar")
        << QStringList { QStringLiteral("warning: pkg.tar/pkg/.hidden: hidden entries are not installed"),
               QStringLiteral("warning: pkg.tar/pkg/contents/h: the hard link leads to nothing that is installed, "
                              "and is not installed either") };
    // The file holds just the letters PK and a line end. Its type is accepted, unlike that of
    // notes.txt in the next row, and it is the reader that fails on the contents, with its reason
    // in brackets.
    QTest::newRow("damaged zip") << QStringList() << QStringLiteral("sh")
                                 << QStringList { QStringLiteral("-c"), QStringLiteral("echo PK > broken.zip") }
                                 << QStringLiteral("broken.zip")
                                 << QStringList { QStringLiteral(
                                        "error: broken.zip: Could not open package file: broken.zip (Could not read "
                                        "\"broken.zip\": Unrecognized archive format)") };
    // Refused for its type, so the message ends with the MIME type found and has no reason from
    // the archive reader.
    QTest::newRow("not an archive") << QStringList() << QStringLiteral("sh")
                                    << QStringList { QStringLiteral("-c"), QStringLiteral("echo text > notes.txt") }
                                    << QStringLiteral("notes.txt")
                                    << QStringList { QStringLiteral(
                                           "error: notes.txt: Could not open package file, "
                                           "unsupported archive format: notes.txt text/plain") };
    // The program "true" succeeds and makes no file, so archives() gets past the packing step with
    // nothing to lint.
    QTest::newRow("nothing there") << QStringList() << QStringLiteral("true") << QStringList()
                                   << QStringLiteral("missing.zip")
                                   << QStringList { QStringLiteral("error: missing.zip: No such file: missing.zip") };
}

// An archive is read as the installer reads it: its reader refuses what the
// installer refuses, and its package is in its single top folder.
void TestLint::archives()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, archive);
    QFETCH(QStringList, lines);
    // No row here expects the warning about a missing validator, so the whole set is skipped
    // without it, even the rows that end in an error.
    if (!hasValidator())
        QSKIP("appstreamcli is not installed");

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"), cleanPackageMetadata(), entries));
    // A failed packing command ends the test here, so that a missing tar or zip is not taken for a
    // wrong finding. The rows for hard links also make the links in this step, before they pack.
    QVERIFY(PackageFixture::run(program, arguments, sandbox.workDir()));

    const ToolRun run = sandbox.run({ QStringLiteral("--lint"), archive });
    QVERIFY(!run.crashed);
    // The archive's name stands where "pkg" does for a directory. The rows hold no placeholders,
    // so nothing is expanded.
    QCOMPARE(run.out, lintOutput(archive, lines));
    QCOMPARE(run.exitCode, run.out.startsWith(QLatin1String("error: ")) ? 5 : 0);
}

// The identifier "bad id" gives one error and the hidden file one warning, so both arrays have an
// entry. The expected document has no AppStream finding, neither a complaint nor the note that
// nothing was checked, so this test does not ask for the validator.
void TestLint::json()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(buildPackage(sandbox.workDir() + QStringLiteral("/pkg"),
        cleanPackageMetadata({ { QStringLiteral("Id"), QStringLiteral("bad id") } }), { QStringLiteral("f .hidden") }));

    const ToolRun run = sandbox.run({ QStringLiteral("--lint"), QStringLiteral("pkg"), QStringLiteral("--json") });
    QVERIFY(!run.crashed);
    // The exit code is the one that the text output gives for a package with errors.
    QCOMPARE(run.exitCode, 5);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The parts of a text line are split up: what stands before the first colon decides the array,
    // the path becomes "file" and the rest "message".
    const QJsonObject expected {
        { QStringLiteral("errors"),
            QJsonArray { QJsonObject { { QStringLiteral("file"), QStringLiteral("pkg/metadata.json") },
                { QStringLiteral("message"),
                    QStringLiteral("Package plugin name bad id contains invalid characters") } } } },
        { QStringLiteral("warnings"),
            QJsonArray { QJsonObject { { QStringLiteral("file"), QStringLiteral("pkg/.hidden") },
                { QStringLiteral("message"), QStringLiteral("hidden entries are not installed") } } } }
    };
    // Comparing objects ignores the order of the keys but not that of the array elements, and an
    // additional key on either side makes it fail.
    QCOMPARE(document.object(), expected);
    // One document and nothing else: no summary line.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 1);
}

// Every file that an install could not read is an error, as the install's
// failure would be, and a directory that cannot be listed is one too (the
// install would copy it empty); run as an ordinary user, for whom
// permissions count.
void TestLint::unreadableFiles_data()
{
    QTest::addColumn<QStringList>("locked");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("absent");

    // The readable b.txt lies between the two locked files: the check has to go on after the first
    // failure, and must not name the file that it could read.
    QTest::newRow("files") << QStringList { QStringLiteral("contents/a.txt"), QStringLiteral("contents/c.txt") }
                           << QStringList { QStringLiteral("error: pkg/contents/a.txt: an install cannot read it: "
                                                           "Permission denied"),
                                  QStringLiteral("error: pkg/contents/c.txt: an install cannot read it: "
                                                 "Permission denied"),
                                  QStringLiteral("pkg: errors: 2, warnings: 0") }
                           << QStringList { QStringLiteral("b.txt") };
    // The error is filed under the package, and the folder is named in the message, since it is
    // the listing of the package that fails.
    QTest::newRow("a directory") << QStringList { QStringLiteral("contents/ui") }
                                 << QStringList { QStringLiteral(
                                                      "error: pkg: The directory pkg/contents/ui cannot be read"),
                                        QStringLiteral("pkg: errors: 1, warnings: 0") }
                                 << QStringList();
}

void TestLint::unreadableFiles()
{
    QFETCH(QStringList, locked);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, absent);
    // Root reads files whatever their permissions, so the tool has to run as another user, and
    // only root may switch to one with setpriv. Elsewhere the test is skipped.
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root, to run the tool as an ordinary user");
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString package = sandbox.workDir() + QStringLiteral("/pkg");
    QVERIFY(buildPackage(package, cleanPackageMetadata(),
        { QStringLiteral("f contents/a.txt"), QStringLiteral("f contents/b.txt"),
            QStringLiteral("f contents/c.txt") }));
    // The folders belong to root, so the ordinary user counts as "other" and needs read and
    // execute on the way down to the package. Without this the tool would fail on the sandbox
    // itself and not on the entry that the row locks.
    for (const QString &directory : { sandbox.path(), sandbox.workDir(), package, package + QStringLiteral("/contents"),
             package + QStringLiteral("/contents/ui") })
        QVERIFY(QFile::setPermissions(
            directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    // Must come after the loop above, which would open contents/ui again. An empty set of
    // permissions is mode 000.
    for (const QString &entry : qAsConst(locked))
        QVERIFY(QFile::setPermissions(package + QLatin1Char('/') + entry, QFileDevice::Permissions()));

    QProcess process;
    // The tool is started through setpriv and not by sandbox.run(), so the environment and the
    // working directory of the sandbox are passed on by hand.
    process.setProcessEnvironment(sandbox.environment());
    process.setWorkingDirectory(sandbox.workDir());
    // The group is changed and the extra groups are dropped too, as a group kept from root could
    // still give access.
    process.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            QStringLiteral(TROVETOOL_PATH), QStringLiteral("--lint"), QStringLiteral("pkg") });
    QVERIFY(process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString shown = out + QString::fromUtf8(process.readAllStandardError());
    // Looks for each line on standard output, with its line end, and lets other lines stand
    // between them. The summary among the expected lines fixes the number of findings, so an
    // additional one is still noticed. Standard error appears just in the failure message.
    for (const QString &line : qAsConst(lines)) {
        QVERIFY2(out.contains(line + QLatin1Char('\n')), qPrintable(line + QStringLiteral(" in:\n") + shown));
    }
    for (const QString &text : qAsConst(absent))
        QVERIFY2(!out.contains(text), qPrintable(shown));
    QCOMPARE(process.exitCode(), 5);
}

// Neither the test nor the tool's output needs a display, so an application object without a GUI
// is enough. The moc file is included below because a class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestLint)
#include "tst_lint.moc"

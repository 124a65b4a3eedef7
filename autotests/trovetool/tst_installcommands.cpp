// trovetool's install, remove and upgrade commands, run against real package
// roots in a sandbox.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace
{
// The identifier most of these tests give their package. An installed package lies in a directory
// named by its identifier, so the constant also serves as the last part of installed paths.
constexpr QLatin1String s_helloId("org.example.hello");

// Reads VPlugin/Version straight from the installed metadata.json, so a check does not lean on the
// tool's own listing. A missing file, text that is not JSON and an absent key all come back as an
// empty string, so comparing with an empty version also proves that a package is gone.
QString installedVersion(const QString &packageDirectory)
{
    QFile file(packageDirectory + QStringLiteral("/metadata.json"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("VPlugin"))
        .toObject()
        .value(QStringLiteral("Version"))
        .toString();
}
} // namespace

// Each test builds its own ToolSandbox and the class holds no data, so no test depends on what
// another left behind. The checks read the tool's standard output, its error output and its exit
// code, then look at the directories themselves. Exit code 0 means done, 2 that the plug-in is not
// installed or its type is ambiguous, and 4 that the job failed or there is no place to keep
// packages.
class TestInstallCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs slots by name: the slot ending in _data fills a table first, then the slot
    // without the suffix runs once for each row. Renaming one of a pair means renaming the other.
    void install_data();
    void install();
    void installIntoPackageRoot();
    void installIntoRootBelowFile();
    void remove();
    void namedRootForEveryCommand_data();
    void namedRootForEveryCommand();
    void notInstalled_data();
    void notInstalled();
    void upgrade();
    void failedUpgradeKeepsInstalledVersion();
    void metadataFilesReadByOneRule();
    void installedPackageInConflictIsRemovable();
    void typeWithoutPackageRoot_data();
    void typeWithoutPackageRoot();
    void typeFoundByItself_data();
    void typeFoundByItself();
    void quiet();
    void fromStandardInput_data();
    void fromStandardInput();
    void standardInputRefused_data();
    void standardInputRefused();
    void urls_data();
    void urls();
    void globalRootThatCannotBeMade();
    void relativeDataHomeIgnored();
    void noDataHome_data();
    void noDataHome();
    void structureJobsForEveryCommand();
    void unreadableArchiveUpgrade();
};

// A row with an empty program installs the directory itself; the other rows name the packer that
// first turns that directory into an archive.
void TestInstallCommands::install_data()
{
    // The order of the columns is the order in which the rows stream their values, and each QFETCH
    // must use the same name and type.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("packArguments");
    QTest::addColumn<QString>("source");

    QTest::newRow("directory") << QString() << QStringList() << QStringLiteral("hello");
    // The packer runs in the working directory, so the archive holds the relative path hello/ as
    // its single top directory, not the sandbox's absolute path.
    QTest::newRow("gzip tar archive") << QStringLiteral(
        "tar") << QStringList { QStringLiteral("-czf"), QStringLiteral("hello.tar.gz"), QStringLiteral("hello") }
                                      << QStringLiteral("hello.tar.gz");
    QTest::newRow("zip archive") << QStringLiteral(
        "zip") << QStringList { QStringLiteral("-qr"), QStringLiteral("hello.zip"), QStringLiteral("hello") }
                                 << QStringLiteral("hello.zip");
}

// Installs one package from three kinds of source and expects the same result from each, then
// repeats the install to see it refused.
void TestInstallCommands::install()
{
    QFETCH(QString, program);
    QFETCH(QStringList, packArguments);
    QFETCH(QString, source);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // In the directory row this is the source itself; in the archive rows it is what the packer
    // reads.
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    if (!program.isEmpty())
        QVERIFY(PackageFixture::run(program, packArguments, sandbox.workDir()));

    // The source is given relative to the working directory, but the message must name it in full:
    // hello.zip is reported as the working directory, a slash and hello.zip.
    const ToolRun run = sandbox.run({ QStringLiteral("--install"), source });
    // The error text is compared first because QCOMPARE leaves the test at the first mismatch:
    // when an install fails, the log then shows the tool's reason and not just a wrong exit code.
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("Successfully installed %1/%2\n").arg(sandbox.workDir(), source));
    QCOMPARE(run.exitCode, 0);

    // The package names no type of its own, so it goes to the default root, trove/packages below
    // the data home. Its directory there is called after the identifier, not after the source
    // directory hello.
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId;
    QCOMPARE(installedVersion(installed), QStringLiteral("1.0"));
    QVERIFY(QFile::exists(installed + QStringLiteral("/contents/ui/main.qml")));

    // A second install of the same package is refused by the job.
    const ToolRun again = sandbox.run({ QStringLiteral("--install"), source });
    // Only the start of the message is fixed here; the reason that follows is left open.
    QVERIFY(
        again.err.startsWith(QStringLiteral("Error: Installation of %1/%2 failed: ").arg(sandbox.workDir(), source)));
    QCOMPARE(again.exitCode, 4);
}

// With -p the package goes directly below the given root, as root/identifier, with no
// trove/packages in between.
void TestInstallCommands::installIntoPackageRoot()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // The test does not create custom or custom/root itself; making the root is left to the
    // install.
    const QString root = sandbox.path(QStringLiteral("custom/root"));

    const ToolRun run = sandbox.run({ QStringLiteral("-i"), source, QStringLiteral("-p"), root });
    QCOMPARE(run.out, QStringLiteral("Successfully installed %1\n").arg(source));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(installedVersion(root + QLatin1Char('/') + s_helloId), QStringLiteral("1.0"));
    // The default root must stay without the package, or -p would have added a second copy and not
    // chosen another place.
    QVERIFY(!QFile::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId));
}

// The error says why the system refused, after the installer's own words.
void TestInstallCommands::installIntoRootBelowFile()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // A plain file where a parent directory is needed makes creating the root fail with "Not a
    // directory" for any user. Taking away write permission would not stop a test that runs as
    // root.
    QFile file(sandbox.path(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString root = file.fileName() + QStringLiteral("/root");

    const ToolRun run = sandbox.run({ QStringLiteral("-i"), source, QStringLiteral("-p"), root });
    QCOMPARE(run.out, QString());
    // The two-argument arg() fills both places in one pass, %1 with the source and %2 with the
    // root, so a percent sign in the first path is not taken for a placeholder.
    QCOMPARE(run.err,
        QStringLiteral(
            "Error: Installation of %1 failed: Could not create package root directory: %2: Not a directory\n")
            .arg(source, root));
    QCOMPARE(run.exitCode, 4);
}

// Removal takes the identifier, although the install took a path. The directory the package was
// installed from must survive it.
void TestInstallCommands::remove()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // Setup: a failed install would otherwise show up below as a puzzling removal error.
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), QStringLiteral("hello") }).exitCode, 0);

    const ToolRun run = sandbox.run({ QStringLiteral("--remove"), s_helloId });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("Successfully uninstalled %1\n").arg(s_helloId));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!QFileInfo::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId));
    QVERIFY(QFileInfo::exists(sandbox.workDir() + QStringLiteral("/hello/metadata.json")));
}

// What -p or -g names is the root of every command: what an install puts
// there is listed, shown, upgraded and removed there, while a package of the
// same identifier in the user's own root stays as it is.
void TestInstallCommands::namedRootForEveryCommand_data()
{
    // The rows are made before any sandbox exists, so they carry @ROOT@ where its directory
    // belongs; the test puts the real path in with expand().
    QTest::addColumn<QStringList>("rootOptions");
    QTest::addColumn<QString>("root");

    QTest::newRow("package root") << QStringList { QStringLiteral("-p"), QStringLiteral("@ROOT@/root") }
                                  << QStringLiteral("@ROOT@/root");
    QTest::newRow("global, no system root yet: below the first system data directory")
        << QStringList { QStringLiteral("-g") } << QStringLiteral("@ROOT@/system-data/trove/packages");
}

// Takes one package through install, list, show, upgrade and remove with the same root options.
// Each step needs the state left by the one before, so the order is fixed.
void TestInstallCommands::namedRootForEveryCommand()
{
    QFETCH(QStringList, rootOptions);
    QFETCH(QString, root);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Both the options and the expected root must be expanded, or the tool would work in one
    // directory while the checks look in another.
    rootOptions = sandbox.expand(rootOptions);
    root = sandbox.expand(root);
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    const QString newer
        = writePackage(sandbox.workDir() + QStringLiteral("/hello2"), pluginObject(s_helloId, QStringLiteral("2.0")));
    // A decoy with the same identifier in the user's own root. Its version, 0.1, differs from the
    // 1.0 installed and the 2.0 upgraded to, so a command that acted on the wrong root would be
    // seen in the final check. It is written directly, without the tool.
    const QString own = sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId;
    writePackage(own, pluginObject(s_helloId, QStringLiteral("0.1")));

    const ToolRun install = sandbox.run(QStringList { QStringLiteral("-i"), source } + rootOptions);
    QCOMPARE(install.err, QString());
    QCOMPARE(install.exitCode, 0);
    QCOMPARE(installedVersion(root + QLatin1Char('/') + s_helloId), QStringLiteral("1.0"));

    const ToolRun list = sandbox.run(QStringList { QStringLiteral("-l") } + rootOptions);
    // The whole output is compared: the heading with the chosen root, then one identifier. A
    // listing that also went through the user's root would have more lines.
    QCOMPARE(list.out, QStringLiteral("Listing service types: Trove/Generic in %1\n%2\n").arg(root, s_helloId));

    const ToolRun show = sandbox.run(QStringList { QStringLiteral("-s"), s_helloId } + rootOptions);
    QCOMPARE(show.exitCode, 0);
    // The path tells the two copies apart; the identifier alone is the same for both.
    QVERIFY2(show.out.contains(QStringLiteral("      Path : %1/%2\n").arg(root, s_helloId)), qPrintable(show.out));

    const ToolRun upgrade = sandbox.run(QStringList { QStringLiteral("-u"), newer } + rootOptions);
    QCOMPARE(upgrade.err, QString());
    QCOMPARE(upgrade.exitCode, 0);
    // The new version must replace the old one in the named root, in the directory of the same
    // name, though its source directory is called hello2.
    QCOMPARE(installedVersion(root + QLatin1Char('/') + s_helloId), QStringLiteral("2.0"));

    const ToolRun remove = sandbox.run(QStringList { QStringLiteral("-r"), s_helloId } + rootOptions);
    QCOMPARE(remove.err, QString());
    QCOMPARE(remove.out, QStringLiteral("Successfully uninstalled %1\n").arg(s_helloId));
    QCOMPARE(remove.exitCode, 0);
    QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + s_helloId));

    // The user's own root still holds this identifier, so a command that fell back to it would
    // succeed here and delete the decoy. The expected answer is "not installed" with exit code 2.
    const ToolRun again = sandbox.run(QStringList { QStringLiteral("-r"), s_helloId } + rootOptions);
    QCOMPARE(again.err, QStringLiteral("Error: Plugin %1 is not installed.\n").arg(s_helloId));
    QCOMPARE(again.exitCode, 2);
    QCOMPARE(installedVersion(own), QStringLiteral("0.1"));
}

// A package that is installed nowhere is named as the user gave it (an upgrade
// resolves a relative path that exists), or by its plug-in id when the
// argument holds a package, and nothing is removed.
void TestInstallCommands::notInstalled_data()
{
    // The name column holds what the error must call the package, which often differs from the
    // argument: "other" is a directory holding a package, so the error gives the identifier
    // org.example.other read from it.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");

    QTest::newRow("remove, unknown id") << QStringList { QStringLiteral("-r"), QStringLiteral("org.example.nothing") }
                                        << QStringLiteral("org.example.nothing");
    QTest::newRow("remove, relative path to a package")
        << QStringList { QStringLiteral("-r"), QStringLiteral("other") } << QStringLiteral("org.example.other");
    QTest::newRow("upgrade, package directory")
        << QStringList { QStringLiteral("-u"), QStringLiteral("other") } << QStringLiteral("org.example.other");
    // Compare with the next row: "missing" exists nowhere and is repeated as typed, while "empty"
    // is a real directory and is reported with its full path.
    QTest::newRow("upgrade, relative path naming nothing")
        << QStringList { QStringLiteral("-u"), QStringLiteral("missing") } << QStringLiteral("missing");
    QTest::newRow("upgrade, directory that holds no package")
        << QStringList { QStringLiteral("--upgrade"), QStringLiteral("empty") } << QStringLiteral("@WORK@/empty");
    // An empty argument (an unset shell variable) stands for the current directory.
    QTest::newRow("remove, empty name") << QStringList { QStringLiteral("-r"), QString() } << QStringLiteral("@WORK@");
    QTest::newRow("remove, absolute path naming nothing") << QStringList { QStringLiteral("-r"),
        QStringLiteral("/nonexistent/package") } << QStringLiteral("/nonexistent/package");
}

// Runs a command for a package that is not installed and checks three things: the message, exit
// code 2, and that an unrelated installed package is still there.
void TestInstallCommands::notInstalled()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Something must be installed for "nothing is removed" to mean anything. No row names this
    // package.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId, pluginObject(s_helloId));
    // The rows use these two directories by relative name: other holds a package that is not
    // installed, and empty exists but holds none.
    writePackage(sandbox.workDir() + QStringLiteral("/other"), pluginObject(QStringLiteral("org.example.other")));
    QVERIFY(QDir(sandbox.workDir()).mkdir(QStringLiteral("empty")));

    const ToolRun run = sandbox.run(arguments);
    QCOMPARE(run.out, QString());
    // Rows that expect a path write it with @WORK@, which becomes the sandbox's working directory
    // here; names without a marker are compared as they stand.
    QCOMPARE(run.err, QStringLiteral("Error: Plugin %1 is not installed.\n").arg(sandbox.expand(name)));
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(
        installedVersion(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId), QStringLiteral("1.0"));
}

// The two source directories have different names but hold the same identifier, and it is the
// identifier that ties the upgrade to the installed package.
void TestInstallCommands::upgrade()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    writePackage(sandbox.workDir() + QStringLiteral("/hello2"), pluginObject(s_helloId, QStringLiteral("2.0")));
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), QStringLiteral("hello") }).exitCode, 0);

    // A relative argument is worked on as its canonical absolute path.
    const ToolRun run = sandbox.run({ QStringLiteral("--upgrade"), QStringLiteral("hello2") });
    const QString packageFile = sandbox.workDir() + QStringLiteral("/hello2");
    QCOMPARE(run.err, QString());
    // A single arg() call fills both places marked %1. The first line announces the work and the
    // second its success; when an upgrade fails, as in failedUpgradeKeepsInstalledVersion(), only
    // the first appears.
    QCOMPARE(run.out, QStringLiteral("Upgrading package from file: %1\nSuccessfully upgraded %1\n").arg(packageFile));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(
        installedVersion(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId), QStringLiteral("2.0"));
}

// The new version's dependency cannot be had: the installed version is never
// touched, and stays as it was.
void TestInstallCommands::failedUpgradeKeepsInstalledVersion()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString handlers = sandbox.path(QStringLiteral("handlers"));
    QVERIFY(QDir().mkpath(handlers));
    QFile handler(handlers + QStringLiteral("/failhandler"));
    QVERIFY(handler.open(QIODevice::WriteOnly));
    handler.write("#!/bin/sh\nexit 1\n");
    handler.close();
    // A newly written file is not executable, so without this step the script could not be run and
    // the test would not exercise a handler that runs and fails.
    QVERIFY(handler.setPermissions(handler.permissions() | QFileDevice::ExeOwner));
    // Must be set before the tool starts, since a process gets its environment at launch.
    sandbox.setEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"), handlers);

    const QString old = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // A file that only version 1.0 has. Checking the version alone would miss an old package whose
    // contents had been partly replaced; this file shows that the contents stayed too.
    QFile extra(old + QStringLiteral("/contents/ui/extra.qml"));
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.write("// only in the old version\n");
    extra.close();
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), old }).exitCode, 0);
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId;
    // Taken before the failing upgrade, to compare with afterwards. The value depends on the umask
    // of whoever runs the test, so it cannot be written as a constant.
    const QFile::Permissions permissions = QFileInfo(installed).permissions();

    // The same identifier at version 2.0, so it counts as an upgrade of the installed package; the
    // dependency is its one obstacle.
    const QString broken
        = writePackage(sandbox.workDir() + QStringLiteral("/broken"), pluginObject(s_helloId, QStringLiteral("2.0")),
            { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { QStringLiteral("fail://x") } } });

    const ToolRun run = sandbox.run({ QStringLiteral("-u"), broken });
    QCOMPARE(run.out, QStringLiteral("Upgrading package from file: %1\n").arg(broken));
    // The message speaks of an installation although the command was an upgrade; failures of both
    // commands share this wording.
    QCOMPARE(run.err,
        QStringLiteral("Error: Installation of %1 failed: Could not install dependency: 'fail://x'\n").arg(broken));
    QCOMPARE(run.exitCode, 4);

    QCOMPARE(installedVersion(installed), QStringLiteral("1.0"));
    QVERIFY(QFile::exists(installed + QStringLiteral("/contents/ui/extra.qml")));
    // Still open to other users as before, not only to the owner of the copy.
    QCOMPARE(QFileInfo(installed).permissions(), permissions);
    const ToolRun list = sandbox.run({ QStringLiteral("-l") });
    // The newline on both sides makes the identifier a whole line, and the last one, so a longer
    // name that merely ends in it does not match.
    QVERIFY(list.out.endsWith(QLatin1Char('\n') + s_helloId + QLatin1Char('\n')));
}

namespace
{
// Creates the parent directories as needed and replaces a file that is already there. When the
// file cannot be opened it writes nothing and the caller is not told.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
}

// Metadata in the desktop-file form, to stand beside the metadata.json of writePackage(). The
// identifier fills both Name and X-VPlugin-Id; the version is fixed at 1.0.
QByteArray desktopMetadata(const QString &id)
{
    return QStringLiteral("[Desktop Entry]\nName=%1\nComment=A package\nX-VPlugin-Id=%1\nX-VPlugin-Version=1.0\n")
        .arg(id)
        .toUtf8();
}
} // namespace

// Whatever letter case its metadata file has, a package is installed, listed,
// shown and removed by the same identifier.
void TestInstallCommands::metadataFilesReadByOneRule()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/upper"), pluginObject(s_helloId));
    // From here on installedVersion() is of no use for this package on a case-sensitive file
    // system, as it opens metadata.json in lower case. The checks therefore go through the tool's
    // own list and show.
    QVERIFY(QFile::rename(source + QStringLiteral("/metadata.json"), source + QStringLiteral("/metadata.JSON")));

    QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
    const ToolRun list = sandbox.run({ QStringLiteral("-l") });
    QVERIFY(list.out.endsWith(QLatin1Char('\n') + s_helloId + QLatin1Char('\n')));
    const ToolRun show = sandbox.run({ QStringLiteral("-s"), s_helloId });
    QCOMPARE(show.exitCode, 0);
    QVERIFY(show.out.contains(QStringLiteral("    Plugin : %1\n").arg(s_helloId)));
    const ToolRun remove = sandbox.run({ QStringLiteral("-r"), s_helloId });
    QCOMPARE(remove.exitCode, 0);
    QVERIFY(!QFileInfo::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId));

    // Two metadata files that name different plugins are refused at install.
    const QString both
        = writePackage(sandbox.workDir() + QStringLiteral("/both"), pluginObject(QStringLiteral("alpha")));
    // The package now says alpha in metadata.json and beta in metadata.desktop.
    writeText(both + QStringLiteral("/metadata.desktop"), desktopMetadata(QStringLiteral("beta")));
    const ToolRun refused = sandbox.run({ QStringLiteral("-i"), both });
    // One arg() call puts the package path in both places. The files are named with
    // metadata.desktop first, while the plug-in names start with alpha, the one from
    // metadata.json.
    QCOMPARE(refused.err,
        QStringLiteral("Error: Installation of %1 failed: The metadata files metadata.desktop, metadata.json of %1 "
                       "name different plugins: alpha and beta\n")
            .arg(both));
    QCOMPARE(refused.exitCode, 4);
    // The first package was removed and the second refused, so no package directory may remain.
    // Hidden entries and plain files, such as the root's lock file, are not counted by this
    // filter.
    QCOMPARE(QDir(sandbox.dataHome() + QStringLiteral("/trove/packages")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList());
}

// Installed before such packages were refused: found and removed by the name
// of its directory.
void TestInstallCommands::installedPackageInConflictIsRemovable()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Written straight into the root, because installing a package with two conflicting
    // identifiers is refused. The directory is called alpha, and alpha is the name that list and
    // remove must go by.
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/alpha");
    writePackage(installed, pluginObject(QStringLiteral("alpha")));
    writeText(installed + QStringLiteral("/metadata.desktop"), desktopMetadata(QStringLiteral("beta")));

    const ToolRun list = sandbox.run({ QStringLiteral("-l") });
    QVERIFY(list.out.endsWith(QStringLiteral("\nalpha\n")));
    const ToolRun remove = sandbox.run({ QStringLiteral("-r"), QStringLiteral("alpha") });
    QCOMPARE(remove.err, QString());
    QCOMPARE(remove.exitCode, 0);
    QVERIFY(!QFileInfo::exists(installed));
}

// Pairs a package type that has no default root with the command that is to refuse it.
void TestInstallCommands::typeWithoutPackageRoot_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("option");

    // No structure serves the type, or one serves it without a default root.
    QTest::newRow("unknown type, install") << QStringLiteral("Test/Unknown") << QStringLiteral("-i");
    QTest::newRow("unknown type, upgrade") << QStringLiteral("Test/Unknown") << QStringLiteral("-u");
    QTest::newRow("structure without a root, install") << QStringLiteral("Test/Rootless") << QStringLiteral("-i");
}

// Without -p such a package would go into the data location itself, where it
// could be neither listed nor removed.
void TestInstallCommands::typeWithoutPackageRoot()
{
    QFETCH(QString, type);
    QFETCH(QString, option);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Loads the test structures, among them Test/Rootless. The path is a macro that the build must
    // define as a string literal, as QStringLiteral accepts nothing else.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    // The type comes from the package's own metadata, not from -t.
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId),
        { { QStringLiteral("TroveStructure"), type } });

    const ToolRun run = sandbox.run({ option, source });
    // Only the end of the error output is compared, which leaves room for other lines before the
    // message.
    QVERIFY(run.err.endsWith(QStringLiteral("Error: Installation of %1 failed: the package type %2 has no package "
                                            "root; choose a type that --list-types names, or give a package root "
                                            "with -p\n")
                                 .arg(source, type)));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 4);
    // The data home must hold no visible entry at all: the refusal has to come before any
    // directory is made there.
    QCOMPARE(QDir(sandbox.dataHome()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // With a root given, the package goes there.
    const QString root = sandbox.path(QStringLiteral("root"));
    // Uses -i in the upgrade row as well, since nothing has been installed that could be upgraded.
    const ToolRun withRoot = sandbox.run({ QStringLiteral("-i"), source, QStringLiteral("-p"), root });
    QCOMPARE(withRoot.exitCode, 0);
    QVERIFY(QFileInfo::exists(root + QLatin1Char('/') + s_helloId + QStringLiteral("/metadata.json")));
}

// Without -t, an identifier that the working type's root does not hold is
// looked for under every known type; found under one, the command goes on
// with that type, found under several, it names them and stops.
void TestInstallCommands::typeFoundByItself_data()
{
    // installedAs lists directories below the data home, not type names: trove/genericqml is where
    // Trove/GenericQML keeps its packages and test/addons where Test/Addon does. The version is
    // the one expected afterwards in the first of them, empty when the package must be gone.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("installedAs");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("version");

    const QString qml = QStringLiteral("trove/genericqml");
    QTest::newRow("remove") << QStringList { QStringLiteral("-r"), QString(s_helloId) } << QStringList { qml }
                            << QStringLiteral("Successfully uninstalled org.example.hello\n") << QString() << 0
                            << QString();
    // The package in hello2 declares no type, so the search starts in the default root, finds
    // nothing there and goes on to trove/genericqml, where version 2.0 takes the place of 1.0.
    QTest::newRow("upgrade") << QStringList { QStringLiteral("-u"), QStringLiteral("hello2") } << QStringList { qml }
                             << QStringLiteral("Upgrading package from file: @WORK@/hello2\n"
                                               "Successfully upgraded @WORK@/hello2\n")
                             << QString() << 0 << QStringLiteral("2.0");
    // The type given is the one the tool would start with anyway, but naming it turns the wider
    // search off. The copy in trove/genericqml is not found: exit code 2, version still 1.0.
    QTest::newRow("remove, -t names the working type")
        << QStringList { QStringLiteral("-r"), QString(s_helloId), QStringLiteral("-t"),
               QStringLiteral("Trove/Generic") }
        << QStringList { qml } << QString() << QStringLiteral("Error: Plugin org.example.hello is not installed.\n")
        << 2 << QStringLiteral("1.0");
    // With two matches the tool must not pick one. It names both types, exits with 2 and leaves
    // version 1.0 where it was.
    QTest::newRow("remove, under two types")
        << QStringList { QStringLiteral("-r"), QString(s_helloId) }
        << QStringList { qml, QStringLiteral("test/addons") } << QString()
        << QStringLiteral("Error: Plugin org.example.hello is installed as more than one package type: "
                          "Trove/GenericQML, Test/Addon; choose one with -t\n")
        << 2 << QStringLiteral("1.0");
}

void TestInstallCommands::typeFoundByItself()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, installedAs);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);
    QFETCH(QString, version);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Needed for the type Test/Addon, which comes from the test plug-ins; without it the row with
    // two types would have only one known match.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    // qAsConst keeps the loop from detaching the list, which begin() on a non-const Qt container
    // may do.
    for (const QString &root : qAsConst(installedAs))
        writePackage(
            sandbox.dataHome() + QLatin1Char('/') + root + QLatin1Char('/') + s_helloId, pluginObject(s_helloId));
    // Only the upgrade row reads this package; for the removals it is an unused directory.
    writePackage(sandbox.workDir() + QStringLiteral("/hello2"), pluginObject(s_helloId, QStringLiteral("2.0")));

    const ToolRun run = sandbox.run(arguments);
    QCOMPARE(run.out, sandbox.expand(out));
    QCOMPARE(run.err, err);
    QCOMPARE(run.exitCode, status);
    // The rows must name at least one directory, since first() needs a list that is not empty.
    // After a successful removal the file is missing, and the empty result equals the row's empty
    // version.
    QCOMPARE(
        installedVersion(sandbox.dataHome() + QLatin1Char('/') + installedAs.first() + QLatin1Char('/') + s_helloId),
        version);
}

// --quiet drops the lines that say a change was made, and nothing else.
void TestInstallCommands::quiet()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    const QString newer
        = writePackage(sandbox.workDir() + QStringLiteral("/hello2"), pluginObject(s_helloId, QStringLiteral("2.0")));
    const QString installed = sandbox.dataHome() + QStringLiteral("/trove/packages/") + s_helloId;

    // The order matters: the upgrade and the removal need the package that the first command
    // installs. The option appears in its short and long form, before and after the command.
    const QList<QStringList> changes { { QStringLiteral("-i"), source, QStringLiteral("-q") },
        { QStringLiteral("--quiet"), QStringLiteral("-u"), newer },
        { QStringLiteral("--pack"), source, QStringLiteral("--pack-output"),
            sandbox.path(QStringLiteral("hello.tar.gz")), QStringLiteral("-q") },
        { QStringLiteral("-r"), QString(s_helloId), QStringLiteral("-q") } };
    for (const QStringList &arguments : changes) {
        const ToolRun run = sandbox.run(arguments);
        // A failed comparison leaves the whole test, not just this round of the loop.
        QCOMPARE(run.out, QString());
        QCOMPARE(run.exitCode, 0);
    }
    // As the commands print nothing, the file system has to show that they worked: the package is
    // removed and the archive has been written.
    QVERIFY(!QFileInfo::exists(installed));
    QVERIFY(QFileInfo::exists(sandbox.path(QStringLiteral("hello.tar.gz"))));

    // The package is already gone, so this removal fails. Its error must still be printed and the
    // exit code must be 2 in spite of -q.
    const ToolRun failed = sandbox.run({ QStringLiteral("-r"), s_helloId, QStringLiteral("-q") });
    QCOMPARE(failed.out, QString());
    QCOMPARE(failed.err, QStringLiteral("Error: Plugin %1 is not installed.\n").arg(s_helloId));
    QCOMPARE(failed.exitCode, 2);
}

// -i - reads the archive from standard input into the root, and leaves
// nothing of it there but the installed package.
void TestInstallCommands::fromStandardInput_data()
{
    // The archive column names the file that the packer leaves behind. The tar files have no
    // suffix; zip adds .zip to a name without one, so that row spells the suffix out.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("packArguments");
    QTest::addColumn<QString>("archive");

    QTest::newRow("gzip tar") << QStringLiteral("tar")
                              << QStringList { QStringLiteral("-czf"), QStringLiteral("p"), QStringLiteral("hello") }
                              << QStringLiteral("p");
    QTest::newRow("zip") << QStringLiteral("zip")
                         << QStringList { QStringLiteral("-qr"), QStringLiteral("p.zip"), QStringLiteral("hello") }
                         << QStringLiteral("p.zip");
    // Uncompressed, unlike the first row, and with the same file name: the tool can tell the
    // formats apart only by their content.
    QTest::newRow("plain tar") << QStringLiteral("tar")
                               << QStringList { QStringLiteral("-cf"), QStringLiteral("p"), QStringLiteral("hello") }
                               << QStringLiteral("p");
}

void TestInstallCommands::fromStandardInput()
{
    QFETCH(QString, program);
    QFETCH(QStringList, packArguments);
    QFETCH(QString, archive);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The type is declared inside the archive, so the tool can learn the right root only by
    // reading what arrives on standard input.
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/GenericQML") } });
    QVERIFY(PackageFixture::run(program, packArguments, sandbox.workDir()));

    const ToolRun run = sandbox.runWithInputFrom(
        { QStringLiteral("-i"), QStringLiteral("-") }, sandbox.workDir() + QLatin1Char('/') + archive);
    QCOMPARE(run.err, QString());
    // There is no path to report, so the message speaks of the archive from standard input.
    QCOMPARE(run.out, QStringLiteral("Successfully installed the archive from standard input\n"));
    QCOMPARE(run.exitCode, 0);
    // Into the root of the type that the archive declares.
    const QString root = sandbox.dataHome() + QStringLiteral("/trove/genericqml");
    QCOMPARE(installedVersion(root + QLatin1Char('/') + s_helloId), QStringLiteral("1.0"));
    // Hidden entries are included, so a leftover staging directory, whose name starts with a dot,
    // would be noticed. The lock file stays and sorts first. The extra parentheses keep the comma
    // between the braces from splitting the macro's arguments.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral(".trove.lock"), QString(s_helloId) }));
}

void TestInstallCommands::standardInputRefused_data()
{
    // The reason is the part of the message after the fixed opening. @STAGING@ is a marker of this
    // test alone, which standardInputRefused() turns into a pattern.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing") << QByteArray() << QStringLiteral("standard input holds no archive");
    QTest::newRow("no archive") << QByteArray("not an archive\n")
                                << QStringLiteral("Could not open package file, unsupported archive format: "
                                                  "@ROOT@/data/trove/packages/@STAGING@/standard-input "
                                                  "text/plain");
}

// Feeds input that is no archive and expects exit code 4 with the exact reason, apart from one
// path component that cannot be known in advance.
void TestInstallCommands::standardInputRefused()
{
    QFETCH(QByteArray, input);
    QFETCH(QString, reason);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The input goes through a file because runWithInputFrom() takes a path. For the first row the
    // file is empty.
    QFile file(sandbox.path(QStringLiteral("input")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(input);
    file.close();

    const ToolRun run = sandbox.runWithInputFrom({ QStringLiteral("-i"), QStringLiteral("-") }, file.fileName());
    QCOMPARE(run.out, QString());
    // The staging directory's name is made up at random.
    const QString expected
        = QRegularExpression::escape(QStringLiteral("Error: Installation of the archive from standard input failed: ")
            + sandbox.expand(reason) + QLatin1Char('\n'));
    // The whole message is escaped first and the marker replaced afterwards, so the marker must be
    // looked up in its escaped form; the other way round, the pattern put in would be escaped too.
    // [^/]+ stands for one path component, and the anchors allow no text before or after. The
    // replacement works on a copy, as expected is const. A row without the marker is matched
    // literally.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(QString(expected).replace(
        QRegularExpression::escape(QStringLiteral("@STAGING@")), QStringLiteral("\\.trove-staging-[^/]+"))));
    QVERIFY2(pattern.match(run.err).hasMatch(), qPrintable(run.err));
    QCOMPARE(run.exitCode, 4);
    const QString root = sandbox.dataHome() + QStringLiteral("/trove/packages");
    // Staging names start with a dot, so without QDir::Hidden this list would be empty whatever
    // had been left behind.
    QVERIFY(QDir(root).entryList({ QStringLiteral(".trove-staging-*") }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// trovetool downloads nothing: a URL is refused by name; a file: URL names its file.
void TestInstallCommands::urls_data()
{
    // Only the option differs between the rows; both commands must give the same refusal.
    QTest::addColumn<QString>("option");

    QTest::newRow("install") << QStringLiteral("-i");
    QTest::newRow("upgrade") << QStringLiteral("-u");
}

// First a web address, which must be refused, then a file: URL, which must work like the path it
// names.
void TestInstallCommands::urls()
{
    QFETCH(QString, option);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString url = QStringLiteral("https://example.org/hello.tar.gz");
    const ToolRun run = sandbox.run({ option, url });
    QCOMPARE(run.out, QString());
    // The URL appears twice, filled by one arg() call, and an upgrade is refused in the words of
    // an installation. Nothing is installed yet, but the error must be about the URL and not about
    // a missing plug-in.
    QCOMPARE(run.err,
        QStringLiteral("Error: Installation of %1 failed: %1 is a URL, and trovetool installs only files and "
                       "directories; download the package and install the file\n")
            .arg(url));
    QCOMPARE(run.exitCode, 4);

    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // An upgrade needs an installed package, so that row installs it first. The upgrade then
    // brings in the same version 1.0 again, which must be accepted.
    if (option == QLatin1String("-u"))
        QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
    const ToolRun local = sandbox.run({ option, QUrl::fromLocalFile(source).toString() });
    QCOMPARE(local.err, QString());
    QCOMPARE(local.exitCode, 0);
}

// -g never falls back to the user's root: a system root that cannot be made
// fails the install, naming the directory and why.
void TestInstallCommands::globalRootThatCannotBeMade()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // A plain file in the place of the first system data directory, so that nothing can be created
    // below it, whoever runs the test.
    QFile file(sandbox.path(QStringLiteral("not-a-directory")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // XDG_DATA_DIRS is a list separated by colons, in order of preference. The first entry is
    // unusable and the second is a real system directory; the error must name the first, so the
    // tool may not move on to the next.
    sandbox.setEnvironment(QStringLiteral("XDG_DATA_DIRS"), file.fileName() + QStringLiteral(":/usr/share"));

    const ToolRun run = sandbox.run({ QStringLiteral("-i"), source, QStringLiteral("-g") });
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err,
        QStringLiteral("Error: Installation of %1 failed: Could not create package root directory: "
                       "%2/trove/packages: Not a directory\n")
            .arg(source, file.fileName()));
    QCOMPARE(run.exitCode, 4);
    // Not even the parent of the user's root may appear, which would show that the install had
    // turned to the user's directory.
    QVERIFY(!QFileInfo::exists(sandbox.dataHome() + QStringLiteral("/trove")));
}

// A relative XDG_DATA_HOME names another directory from every working
// directory: it is ignored, and HOME's data directory is the user's.
void TestInstallCommands::relativeDataHomeIgnored()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // Taken from the working directory, this value would mean a directory called relative below
    // it; the check after the install makes sure none was made.
    sandbox.setEnvironment(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative"));
    // The fallback is .local/share below HOME, and the sandbox's HOME is its home directory.
    const QString root = sandbox.path(QStringLiteral("home/.local/share/trove/packages"));

    QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
    QCOMPARE(installedVersion(root + QLatin1Char('/') + s_helloId), QStringLiteral("1.0"));
    QVERIFY(!QFileInfo::exists(sandbox.workDir() + QStringLiteral("/relative")));
    // List, show and remove run from another working directory than the install did. They find the
    // package only if the root does not depend on where the tool is started.
    const ToolRun list = sandbox.run({ QStringLiteral("-l") }, sandbox.path());
    QCOMPARE(list.out, QStringLiteral("Listing service types: Trove/Generic in %1\n%2\n").arg(root, s_helloId));
    QCOMPARE(sandbox.run({ QStringLiteral("-s"), s_helloId }, sandbox.path()).exitCode, 0);
    QCOMPARE(sandbox.run({ QStringLiteral("-r"), s_helloId }, sandbox.path()).exitCode, 0);
}

void TestInstallCommands::noDataHome_data()
{
    // One row for each command that needs the data home; all must fail with the same message.
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("install") << QStringList { QStringLiteral("-i"), QStringLiteral("hello") };
    QTest::newRow("upgrade") << QStringList { QStringLiteral("-u"), QStringLiteral("hello") };
    QTest::newRow("remove") << QStringList { QStringLiteral("-r"), QString(s_helloId) };
    QTest::newRow("list") << QStringList { QStringLiteral("-l") };
}

// Neither XDG_DATA_HOME nor HOME names a directory: nothing is written below
// "/" or the working directory, and the command says why.
void TestInstallCommands::noDataHome()
{
    QFETCH(QStringList, arguments);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    // The two variables are made useless in different ways: one is unset, the other is set to a
    // relative path, which does not count either.
    sandbox.unsetEnvironment(QStringLiteral("XDG_DATA_HOME"));
    sandbox.setEnvironment(QStringLiteral("HOME"), QStringLiteral("home"));
    // The machine running the test may already have this directory, so its state is noted now and
    // compared later; demanding that it be absent could fail for reasons unrelated to the tool.
    const bool rootHadData = QFileInfo::exists(QStringLiteral("/.local/share/trove"));

    const ToolRun run = sandbox.run(arguments);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err,
        QStringLiteral("Error: There is no data directory to keep packages in: neither XDG_DATA_HOME nor HOME is set "
                       "to an absolute path; set one, or give a package root with -p\n"));
    QCOMPARE(run.exitCode, 4);
    // The package is the one visible entry allowed. Had the relative HOME been used as it stands,
    // a directory called home would have appeared beside it.
    QCOMPARE(QDir(sandbox.workDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("hello") });
    QCOMPARE(QFileInfo::exists(QStringLiteral("/.local/share/trove")), rootHadData);

    // The second case: HOME is not set at all, where QDir::homePath() would answer with the root
    // directory. The exit code is enough here.
    sandbox.unsetEnvironment(QStringLiteral("HOME"));
    QCOMPARE(sandbox.run(arguments).exitCode, 4);
}

// A structure that makes jobs of its own is asked by --install and
// --upgrade, as by --remove.
void TestInstallCommands::structureJobsForEveryCommand()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Loads the structure Test/Overriding, whose own install and replace jobs refuse with messages
    // of their own. Those texts in the error output prove that its jobs ran and not the default
    // ones.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_OVERRIDING_PLUGIN_PATH) });
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Overriding") } });

    const ToolRun install = sandbox.run({ QStringLiteral("-i"), source });
    QCOMPARE(install.err,
        QStringLiteral("Error: Installation of %1 failed: the structure's own install refuses it\n").arg(source));
    QCOMPARE(install.exitCode, 4);

    // Installed by hand where the type keeps its packages.
    const QString installed = sandbox.dataHome() + QStringLiteral("/test/overriding/") + s_helloId;
    // The install above was refused, so without this copy the upgrade would stop at "not
    // installed" and never ask the structure for its replace job.
    writePackage(installed, pluginObject(s_helloId),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Overriding") } });
    const ToolRun upgrade = sandbox.run({ QStringLiteral("-u"), source });
    // The word "replace" tells this refusal from that of the install job; the opening of the
    // message is the same for both commands.
    QCOMPARE(upgrade.err,
        QStringLiteral("Error: Installation of %1 failed: the structure's own replace refuses it\n").arg(source));
    QCOMPARE(upgrade.exitCode, 4);
}

// An upgrade from an archive that cannot be read fails as its install does,
// with the reader's reason, said once; never as a package that is not installed.
void TestInstallCommands::unreadableArchiveUpgrade()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString old = writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(s_helloId));
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), old }).exitCode, 0);
    // Kept below new/ so that it can also be called hello without overwriting the source of
    // version 1.0.
    writePackage(sandbox.workDir() + QStringLiteral("/new/hello"), pluginObject(s_helloId, QStringLiteral("2.0")));
    const QString archive = sandbox.workDir() + QStringLiteral("/hello-2.tar.gz");
    QVERIFY(PackageFixture::run(QStringLiteral("tar"), { QStringLiteral("-czf"), archive, QStringLiteral("hello") },
        sandbox.workDir() + QStringLiteral("/new")));
    QFile damaged(archive);
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    // The damage goes in the middle, well past the start of the file, so it still looks like a
    // gzip archive and the failure comes while reading it.
    QVERIFY(damaged.seek(damaged.size() / 2));
    // peek() leaves the position where it is, so putChar() overwrites the very byte that was read.
    // Inverting all its bits guarantees a different value, 0x1f becoming 0xe0 for example, and the
    // file keeps its size.
    const char byte = damaged.peek(1).at(0);
    QVERIFY(damaged.putChar(char(~byte)));
    // Closing writes out the buffered byte, which must reach the file before the tool opens it.
    damaged.close();

    // The library's log, with its category, so that its lines can be counted.
    sandbox.setEnvironment(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("trove.debug=false"));
    // With this pattern a log line of the category trove starts with "trove: ", which is what the
    // count further down looks for.
    sandbox.setEnvironment(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{category}: %{message}"));
    const ToolRun upgrade = sandbox.run({ QStringLiteral("-u"), archive });
    QCOMPARE(upgrade.exitCode, 4);
    const QStringList lines = upgrade.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString error
        = QStringLiteral("Error: Installation of %1 failed: Could not open package file: %1: ").arg(archive);
    // Exactly one line must carry the error. The path is escaped because its dots would otherwise
    // match any character, and the closing .+ demands that a reason follows the colon.
    QVERIFY2(
        lines.filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(error) + QStringLiteral(".+")))
                .size()
            == 1,
        qPrintable(upgrade.err));
    QVERIFY2(!upgrade.out.contains(QStringLiteral("not installed"))
            && !upgrade.err.contains(QStringLiteral("not installed")),
        qPrintable(upgrade.out + upgrade.err));
    // The library may log the failure once or not at all; a second line would mean that the
    // archive had been tried and reported twice.
    QVERIFY2(lines.filter(QRegularExpression(QStringLiteral("^trove: "))).size() <= 1, qPrintable(upgrade.err));
    // The installed package must still be found after the failed upgrade.
    QCOMPARE(sandbox.run({ QStringLiteral("-s"), s_helloId }).exitCode, 0);
}

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInstallCommands)

#include "tst_installcommands.moc"

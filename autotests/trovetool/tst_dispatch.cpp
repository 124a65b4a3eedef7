// How trovetool picks its command, its package type and its package root, and
// the exit status of every way a run can end.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

namespace
{
// This text and the next end in a newline because they are compared with the whole error output of
// a run.
const char s_noCommand[] = "One of install, remove, upgrade or list is required.\n";
const char s_conflict[] = "The packageroot and global options conflict with each other, please select only one.\n";
// No newline at the end here, as the rows put it into different surroundings: removal prints it
// bare and adds an error line, while listing puts "Error: " in front. The placeholder @QTPLUGINS@
// is filled in by expand() in exitStatus().
const char s_unknownType[] = "Package type Test/Unknown not found: no structure plug-in provides it (they are looked "
                             "for in trove/packagestructure/ below the directories of QT_PLUGIN_PATH and below "
                             "@QTPLUGINS@)";

// Fills the sandbox with what the rows below refer to: an installed package,
// one installed in a directory that its identifier does not name, and, in the
// working directory, a package, one without a description and one marked
// NoDisplay.
void addFixtures(const ToolSandbox &sandbox)
{
    // The installed packages are written straight into the package root instead of being installed
    // by the tool, so these fixtures do not depend on the command under test.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.installed"),
        pluginObject(QStringLiteral("org.example.installed")));
    // The directory is called "misnamed" while the metadata says "org.example.misnamed". The
    // listing shows the identifier, but removal fails for want of a directory of that name.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/misnamed"),
        pluginObject(QStringLiteral("org.example.misnamed")));
    writePackage(sandbox.workDir() + QStringLiteral("/hello"), pluginObject(QStringLiteral("org.example.hello")));
    // Everything but the description stays in place, so the missing description is the only thing
    // the AppStream export can object to.
    QJsonObject undescribed = pluginObject(QStringLiteral("org.example.undescribed"));
    undescribed.remove(QStringLiteral("Description"));
    writePackage(sandbox.workDir() + QStringLiteral("/undescribed"), undescribed);
    // The flag goes into the third argument, which holds keys for the top level of the metadata,
    // beside the plugin object and not inside it.
    writePackage(sandbox.workDir() + QStringLiteral("/hidden"), pluginObject(QStringLiteral("org.example.hidden")),
        { { QStringLiteral("NoDisplay"), true } });
}
} // namespace

// Every test function creates a sandbox of its own, and so does every row, which keeps one run
// from changing what the next one finds. exitStatus() compares complete output with fixed text,
// and commandPrecedence() compares two runs with each other. The tests for type and root use the
// first line of --list as a probe, since it names both choices without changing anything.
class TestDispatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersion();
    // Qt Test calls the function ending in _data first, then runs the one without that ending once
    // for every row it added.
    void exitStatus_data();
    void exitStatus();
    void commandPrecedence_data();
    void commandPrecedence();
    void typeGuess_data();
    void typeGuess();
    void typeGuessFromArchive_data();
    void typeGuessFromArchive();
    void packageRoot_data();
    void packageRoot();
};

void TestDispatch::helpAndVersion()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());

    const ToolRun version = sandbox.run({ QStringLiteral("--version") });
    // The output is compared whole, so anything printed besides the name and version fails the
    // test.
    QCOMPARE(version.out, QStringLiteral("trovetool " TROVE_VERSION_STRING "\n"));
    QCOMPARE(version.exitCode, 0);

    // Every option is registered, with its short name and value name.
    const ToolRun help = sandbox.run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    const QStringList options { QStringLiteral("--hash <path>"), QStringLiteral("-g, --global"),
        QStringLiteral("-t, --type <type>"), QStringLiteral("-i, --install <path>"),
        QStringLiteral("-s, --show <name>"), QStringLiteral("-u, --upgrade <path>"), QStringLiteral("-l, --list"),
        QStringLiteral("--list-types"), QStringLiteral("-r, --remove <name>"),
        QStringLiteral("-p, --packageroot <path>"), QStringLiteral("--generate-index"),
        QStringLiteral("--remove-index"), QStringLiteral("--appstream-metainfo <path>"),
        QStringLiteral("--appstream-metainfo-output <path>") };
    // The two blanks in front and the one behind mark the ends of the entry. With them "-l,
    // --list" is not satisfied by "--list-types", and an option listed without a short name fails
    // if it has gained one.
    for (const QString &option : options)
        QVERIFY2(help.out.contains(QStringLiteral("  ") + option + QLatin1Char(' ')), qPrintable(option));
}

void TestDispatch::exitStatus_data()
{
    // Arguments and expected texts may hold placeholders such as @DATA@, @WORK@ and @ROOT@,
    // because the sandbox's directories are known only when the row runs.
    QTest::addColumn<QStringList>("arguments");
    // Both texts are the complete output of the run, so an empty string demands that the tool
    // prints nothing there.
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");

    // The second package is listed by the identifier in its metadata, although its directory is
    // called "misnamed".
    QTest::newRow("list") << QStringList { QStringLiteral("--list") }
                          << QStringLiteral("Listing service types: Trove/Generic in @DATA@/trove/packages\n"
                                            "org.example.installed\norg.example.misnamed\n")
                          << QString() << 0;
    // Removal does not stop at the unknown type. It reports the type, goes on, and ends with the
    // status for a package that is not installed.
    QTest::newRow("unknown type, remove") << QStringList { QStringLiteral("--remove"),
        QStringLiteral("org.example.nothing"), QStringLiteral("-t"), QStringLiteral("Test/Unknown") }
                                          << QString()
                                          << QString::fromLatin1(s_unknownType)
            + QStringLiteral("\nError: Plugin org.example.nothing is not installed.\n")
                                          << 2;
    // Listing does stop at the unknown type, with a status of its own and no headline on standard
    // output.
    QTest::newRow("unknown type, list") << QStringList { QStringLiteral("--list"), QStringLiteral("-t"),
        QStringLiteral("Test/Unknown") } << QString()
                                        << QStringLiteral("Error: ") + QString::fromLatin1(s_unknownType)
            + QLatin1Char('\n') << 12;
    // The index options do nothing but print a notice on the error output, and they still count as
    // success.
    QTest::newRow("generate-index") << QStringList { QStringLiteral("--generate-index") } << QString()
                                    << QStringLiteral("The indexing feature is removed in Trove 5.82\n") << 0;
    QTest::newRow("remove-index") << QStringList { QStringLiteral("--remove-index"), QStringLiteral("-t"),
        QStringLiteral("Trove/GenericQML") }
                                  << QString() << QStringLiteral("The indexing feature is removed in Trove 5.82\n")
                                  << 0;
    // The package marked NoDisplay gives no AppStream data. That is no error, hence the silence
    // and the status 0.
    QTest::newRow("NoDisplay package") << QStringList { QStringLiteral("--appstream-metainfo"),
        QStringLiteral("hidden") } << QString()
                                       << QString() << 0;
    // Nothing creates the directory "missing", so opening the file fails. The path is absolute,
    // which tells this case from the next one, where the argument is refused for its form.
    QTest::newRow("output file cannot be opened")
        << QStringList { QStringLiteral("--appstream-metainfo"), QStringLiteral("hello"),
               QStringLiteral("--appstream-metainfo-output"), QStringLiteral("@ROOT@/missing/out.xml") }
        << QString()
        << QStringLiteral("Failed to open output file for writing. @ROOT@/missing/out.xml: No such file or directory\n")
        << 1;
    // Taken for a web address, so it names no local file.
    QTest::newRow("output file given as a relative path")
        << QStringList { QStringLiteral("--appstream-metainfo"), QStringLiteral("hello"),
               QStringLiteral("--appstream-metainfo-output"), QStringLiteral("out.xml") }
        << QString()
        << QStringLiteral("Failed to open output file for writing. out.xml names no local file; give an absolute "
                          "path or a file: URL\n")
        << 1;
    QTest::newRow("remove, not installed")
        << QStringList { QStringLiteral("--remove"), QStringLiteral("org.example.nothing") } << QString()
        << QStringLiteral("Error: Plugin org.example.nothing is not installed.\n") << 2;
    // The argument is the directory "hello", but the error names the identifier read from that
    // package's metadata.
    QTest::newRow("upgrade, not installed")
        << QStringList { QStringLiteral("--upgrade"), QStringLiteral("hello") } << QString()
        << QStringLiteral("Error: Plugin org.example.hello is not installed.\n") << 2;
    // Showing a package and exporting its AppStream data share status 3 for metadata that cannot
    // be found.
    QTest::newRow("show, no metadata") << QStringList { QStringLiteral("--show"),
        QStringLiteral("org.example.nothing") }
                                       << QString()
                                       << QStringLiteral("Error: Can't find plugin metadata: org.example.nothing\n")
                                       << 3;
    QTest::newRow("appstream, no metadata")
        << QStringList { QStringLiteral("--appstream-metainfo"), QStringLiteral("org.example.nothing") } << QString()
        << QStringLiteral("Error: Can't find plugin metadata: org.example.nothing\n") << 3;
    // A relative path that names nothing is named as the absolute path it stands for.
    QTest::newRow("install fails") << QStringList { QStringLiteral("--install"), QStringLiteral("nothing") }
                                   << QString()
                                   << QStringLiteral("Error: Installation of @WORK@/nothing failed: No such file: "
                                                     "@WORK@/nothing\n")
                                   << 4;
    // An empty command line is an error with a status of its own and does not fall back to the
    // help text.
    QTest::newRow("no command") << QStringList() << QString() << QString::fromLatin1(s_noCommand) << 6;
    // The two options conflict even for a command that only reads.
    QTest::newRow("packageroot and global, list") << QStringList { QStringLiteral("--list"), QStringLiteral("-p"),
        QStringLiteral("@ROOT@/root"), QStringLiteral("-g") }
                                                  << QString() << QString::fromLatin1(s_conflict) << 7;
    // The long spellings give the same conflict here, and since the check ends the run, "hello" is
    // not installed.
    QTest::newRow("packageroot and global, install")
        << QStringList { QStringLiteral("--install"), QStringLiteral("hello"), QStringLiteral("--packageroot"),
               QStringLiteral("@ROOT@/root"), QStringLiteral("--global") }
        << QString() << QString::fromLatin1(s_conflict) << 7;
    // Installed as far as the listing knows, but in a directory that its
    // identifier does not name.
    QTest::newRow("uninstall fails")
        << QStringList { QStringLiteral("--remove"), QStringLiteral("org.example.misnamed") } << QString()
        << QStringLiteral("Error: Uninstallation of org.example.misnamed failed: package path was deleted manually\n")
        << 7;
    // The message repeats the argument as it was given, whereas a failed installation names the
    // absolute path.
    QTest::newRow("no hash") << QStringList { QStringLiteral("--hash"), QStringLiteral("nothing") } << QString()
                             << QStringLiteral("Failed to generate a Package hash for nothing\n") << 9;
    // The package itself is found and readable, so the status differs from the 3 for missing
    // metadata.
    QTest::newRow("no description")
        << QStringList { QStringLiteral("--appstream-metainfo"), QStringLiteral("undescribed") } << QString()
        << QStringLiteral("Error: description missing, will result in broken appdata field as <summary/> is "
                          "mandatory at @WORK@/undescribed/metadata.json\n")
        << 10;
    // An unknown option ends the run although a valid command stands beside it. This and the next
    // three rows share status 11, the one for a command line that cannot be used.
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--list"), QStringLiteral("--frobnicate") }
                                    << QString()
                                    << QStringLiteral("Error: Unknown option 'frobnicate'. Run trovetool --help for "
                                                      "the options.\n")
                                    << 11;
    // An empty value is not taken as a wish for the default root. It is refused before anything is
    // installed.
    QTest::newRow("empty package root") << QStringList { QStringLiteral("-i"), QStringLiteral("hello"),
        QStringLiteral("-p"),
        QString() } << QString() << QStringLiteral("Error: --packageroot needs the path of a package root\n")
                                        << 11;
    QTest::newRow("option without its value")
        << QStringList { QStringLiteral("-i") } << QString()
        << QStringLiteral("Error: Missing value after '-i'. Run trovetool --help for the options.\n") << 11;
    // -i takes one value only, so the second name belongs to no option and is refused instead of
    // being installed too.
    QTest::newRow("argument of no option")
        << QStringList { QStringLiteral("-i"), QStringLiteral("hello"), QStringLiteral("hidden") } << QString()
        << QStringLiteral("Error: Unexpected argument 'hidden'. Run trovetool --help for the options.\n") << 11;
}

void TestDispatch::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    addFixtures(sandbox);

    // Arguments and expected texts are expanded by the same sandbox, so the paths in both agree.
    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    // This check comes first because the exit code means nothing after a crash.
    QVERIFY(!run.crashed);
    QCOMPARE(run.out, sandbox.expand(out));
    QCOMPARE(run.err, sandbox.expand(err));
    QCOMPARE(run.exitCode, status);
    // No row asks for this package to be removed, so it must still be there after each run, even
    // after the failing removals.
    QVERIFY2(QFile::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.installed/metadata.json")),
        "a failed run removed an installed package");
}

// The command that a run performs is the same as the one that the reference
// arguments alone perform; what else is given is ignored.
void TestDispatch::commandPrecedence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("reference");

    // The options stand in mixed order, with --list-types in front of --hash, to show that rank
    // decides and not position.
    QTest::newRow("hash wins over everything")
        << QStringList { QStringLiteral("--list-types"), QStringLiteral("--hash"), QStringLiteral("hello"),
               QStringLiteral("--remove"), QStringLiteral("org.example.installed"), QStringLiteral("--list") }
        << QStringList { QStringLiteral("--hash"), QStringLiteral("hello") };
    // A removal carried out by mistake would delete the installed package, which the check at the
    // end of commandPrecedence() notices.
    QTest::newRow("list-types wins over all but hash") << QStringList { QStringLiteral("--remove"),
        QStringLiteral("org.example.installed"), QStringLiteral("--list-types"), QStringLiteral("--show"),
        QStringLiteral("hello"), QStringLiteral("--list") }
                                                       << QStringList { QStringLiteral("--list-types") };
    // Two options name a package, and the argument of --remove is the one shown. Had the argument
    // of --show been used, the run would end with status 3.
    QTest::newRow("show of the remove argument")
        << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.nothing"), QStringLiteral("--remove"),
               QStringLiteral("org.example.installed") }
        << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.installed") };
    // The package without a description would end with status 10, so equal results prove that the
    // argument of --install was used.
    QTest::newRow("appstream of the install argument") << QStringList { QStringLiteral("--appstream-metainfo"),
        QStringLiteral("undescribed"), QStringLiteral("--install"),
        QStringLiteral("hello") } << QStringList { QStringLiteral("--appstream-metainfo"), QStringLiteral("hello") };
    QTest::newRow("show before list") << QStringList {
        QStringLiteral("--list"), QStringLiteral("--show"), QStringLiteral("org.example.installed")
    } << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.installed") };
    // The notice about indexing must not appear, since the reference run does not print it.
    QTest::newRow("list before index options") << QStringList { QStringLiteral("--generate-index"),
        QStringLiteral("--list") } << QStringList { QStringLiteral("--list") };
    // Installation is given first, yet the failing removal is all that happens. The test also
    // checks that "hello" has not been installed.
    QTest::newRow("remove not installed, install not carried out")
        << QStringList { QStringLiteral("--install"), QStringLiteral("hello"), QStringLiteral("--remove"),
               QStringLiteral("org.example.nothing") }
        << QStringList { QStringLiteral("--remove"), QStringLiteral("org.example.nothing") };
}

void TestDispatch::commandPrecedence()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, reference);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    addFixtures(sandbox);

    // Both runs use the same sandbox, so a reference command must not change the packages. The
    // ones used here only read, or fail to remove something that is not there.
    const ToolRun expected = sandbox.run(reference);
    const ToolRun run = sandbox.run(arguments);
    QVERIFY(!run.crashed);
    // Two silent runs would compare as equal and prove nothing, so the reference has to print
    // something.
    QVERIFY(!expected.out.isEmpty() || !expected.err.isEmpty());
    QCOMPARE(run.out, expected.out);
    QCOMPARE(run.err, expected.err);
    QCOMPARE(run.exitCode, expected.exitCode);
    // The output alone might not show that an ignored --remove or --install was carried out as
    // well. This line and the next look at the package root for its traces.
    QVERIFY(QFile::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.installed/metadata.json")));
    QVERIFY(!QFile::exists(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.hello")));
}

// The listing names the type it works on, which shows the outcome of the guess.
void TestDispatch::typeGuess_data()
{
    // These keys go beside the plugin object in the metadata, whereas the service types of the
    // next column go inside it.
    QTest::addColumn<QJsonObject>("topLevel");
    QTest::addColumn<QStringList>("serviceTypes");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("type");

    // The declared type differs from Trove/Generic, which the tool falls back to, so a guess that
    // was not made shows in the headline.
    const QJsonObject qml { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/GenericQML") } };
    const QStringList list { QStringLiteral("--list") };

    QTest::newRow("declared type, no type option")
        << qml << QStringList() << list << QStringLiteral("Trove/GenericQML");
    // "wallpaper" is not looked up as a type of its own. It gives way to the type that the package
    // declares.
    QTest::newRow("wallpaper is replaced")
        << qml << QStringList() << list + QStringList { QStringLiteral("-t"), QStringLiteral("wallpaper") }
        << QStringLiteral("Trove/GenericQML");
    QTest::newRow("wallpaper in any case")
        << qml << QStringList() << list + QStringList { QStringLiteral("-t"), QStringLiteral("WallPaper") }
        << QStringLiteral("Trove/GenericQML");
    // Any other type given with the option wins over the declared one, here Trove/Generic over
    // Trove/GenericQML.
    QTest::newRow("explicit type is kept")
        << qml << QStringList() << list + QStringList { QStringLiteral("--type"), QStringLiteral("Trove/Generic") }
        << QStringLiteral("Trove/Generic");
    // Both keys are present with different values, and X-Lumen-ServiceType takes precedence over
    // TroveStructure.
    QTest::newRow("legacy service type first")
        << QJsonObject { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") },
               { QStringLiteral("X-Lumen-ServiceType"), QStringLiteral("Trove/GenericQML") } }
        << QStringList() << list << QStringLiteral("Trove/GenericQML");
    // With neither top-level key present, the list of service types decides, and its order counts:
    // the second entry would have given Trove/Generic.
    QTest::newRow("first of the service types")
        << QJsonObject() << QStringList { QStringLiteral("Trove/GenericQML"), QStringLiteral("Trove/Generic") } << list
        << QStringLiteral("Trove/GenericQML");
    QTest::newRow("no declared type") << QJsonObject() << QStringList() << list << QStringLiteral("Trove/Generic");
    // The package argument names nothing: no package file, no guess.
    QTest::newRow("relative argument naming nothing")
        << qml << QStringList() << list + QStringList { QStringLiteral("--install"), QStringLiteral("nothing") }
        << QStringLiteral("Trove/Generic");
}

void TestDispatch::typeGuess()
{
    QFETCH(QJsonObject, topLevel);
    QFETCH(QStringList, serviceTypes);
    QFETCH(QStringList, arguments);
    QFETCH(QString, type);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The package directory later serves as the working directory of the run. When no option names
    // a package, the type is guessed from there.
    const QString packageDirectory = sandbox.workDir() + QStringLiteral("/package");
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.typed"));
    // The key is left out when there are no types, so the other rows test metadata without it and
    // not metadata with an empty list.
    if (!serviceTypes.isEmpty())
        plugin.insert(QStringLiteral("ServiceTypes"), QJsonArray::fromStringList(serviceTypes));
    writePackage(packageDirectory, plugin, topLevel);

    // Each type has its own root below the data directory, so the expected headline checks that
    // the root follows the guessed type.
    const QString root = type == QLatin1String("Trove/GenericQML") ? QStringLiteral("trove/genericqml")
                                                                   : QStringLiteral("trove/packages");
    const ToolRun run = sandbox.run(arguments, packageDirectory);
    // Nothing is installed in this sandbox, so the headline is the whole output.
    QCOMPARE(run.out, QStringLiteral("Listing service types: %1 in %2/%3\n").arg(type, sandbox.dataHome(), root));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

// The type of an archive is read from its metadata without extracting the
// rest of it, by the rules of an extracted package.
void TestDispatch::typeGuessFromArchive_data()
{
    // The program is run inside the package directory, and the "../" in its arguments puts the
    // archive into the working directory above. The column "archive" gives the same file as seen
    // from there.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("packArguments");
    QTest::addColumn<QString>("archive");
    QTest::addColumn<bool>("linkedMetadata");

    // -C moves up one level before packing, so every entry begins with "package/" and the metadata
    // is not at the top of the archive. The archive's own name is not affected by -C.
    QTest::newRow("gzip tar, one top folder")
        << QStringLiteral("tar")
        << QStringList { QStringLiteral("-czf"), QStringLiteral("../p.tar.gz"), QStringLiteral("-C"),
               QStringLiteral(".."), QStringLiteral("package") }
        << QStringLiteral("p.tar.gz") << false;
    // Packing "." puts metadata.json at the top of the archive, with no folder around it.
    QTest::newRow("zip, files at the top")
        << QStringLiteral("zip")
        << QStringList { QStringLiteral("-qry"), QStringLiteral("../p.zip"), QStringLiteral(".") }
        << QStringLiteral("p.zip") << false;
    // tar stores a symbolic link as a link, so metadata.json has no content of its own in the
    // archive. The type can be read only by following it to contents/metadata-file.json.
    QTest::newRow("metadata file linked into contents")
        << QStringLiteral("tar")
        << QStringList { QStringLiteral("-cf"), QStringLiteral("../p.tar"), QStringLiteral(".") }
        << QStringLiteral("p.tar") << true;
}

void TestDispatch::typeGuessFromArchive()
{
    QFETCH(QString, program);
    QFETCH(QStringList, packArguments);
    QFETCH(QString, archive);
    QFETCH(bool, linkedMetadata);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString packageDirectory = sandbox.workDir() + QStringLiteral("/package");
    writePackage(packageDirectory, pluginObject(QStringLiteral("org.example.typed")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/GenericQML") } });
    if (linkedMetadata) {
        // The file has to move away first, as a link cannot be created under a name that is taken.
        // The link's target is relative to the package, so it holds inside the archive too.
        QVERIFY(QFile::rename(packageDirectory + QStringLiteral("/metadata.json"),
            packageDirectory + QStringLiteral("/contents/metadata-file.json")));
        QVERIFY(QFile::link(
            QStringLiteral("contents/metadata-file.json"), packageDirectory + QStringLiteral("/metadata.json")));
    }
    QVERIFY(PackageFixture::run(program, packArguments, packageDirectory));

    // --list outranks --install, so the archive serves only as the source of the type and is not
    // installed.
    const ToolRun run = sandbox.run({ QStringLiteral("--list"), QStringLiteral("--install"), archive });
    QCOMPARE(run.out,
        QStringLiteral("Listing service types: Trove/GenericQML in %1/trove/genericqml\n").arg(sandbox.dataHome()));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The archive is read where it is, never extracted.
    QCOMPARE(QDir(sandbox.tmpDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

void TestDispatch::packageRoot_data()
{
    QTest::addColumn<QStringList>("arguments");
    // These directories are created below the sandbox's root before the run. They decide which
    // data directories already have a package root.
    QTest::addColumn<QStringList>("existingRoots");
    QTest::addColumn<QString>("root");

    const QStringList list { QStringLiteral("--list") };
    // Without either option the root lies in the user's data directory.
    QTest::newRow("neither") << list << QStringList() << QStringLiteral("@DATA@/trove/packages");
    // Used as the system would take it, and named so.
    QTest::newRow("packageroot, relative to the working directory")
        << list + QStringList { QStringLiteral("-p"), QStringLiteral("relative//root/") } << QStringList()
        << QStringLiteral("@WORK@/relative/root");
    // The user's own root is never the global one.
    QTest::newRow("global, the last system data directory that has the root")
        << list + QStringList { QStringLiteral("-g") }
        << QStringList { QStringLiteral("data/trove/packages"), QStringLiteral("system-data/trove/packages"),
               QStringLiteral("system-data2/trove/packages") }
        << QStringLiteral("@ROOT@/system-data2/trove/packages");
    // The user's root exists but is passed over. No system directory of the sandbox has one, so
    // the first of them is used, although its root does not exist yet.
    QTest::newRow("global, only the user's data directory has the root")
        << list + QStringList { QStringLiteral("--global") } << QStringList { QStringLiteral("data/trove/packages") }
        << QStringLiteral("@ROOT@/system-data/trove/packages");
    QTest::newRow("global, no data directory has the root: the first system one")
        << list + QStringList { QStringLiteral("--global") } << QStringList()
        << QStringLiteral("@ROOT@/system-data/trove/packages");
    // --list together with -p and -g ends with status 7 in exitStatus(), but --generate-index
    // lifts that check. -p then wins: the root for -g exists and would show if it were chosen. The
    // trailing slash is dropped from the path.
    QTest::newRow("both with generate-index: no conflict") << list
            + QStringList { QStringLiteral("-p"), QStringLiteral("@ROOT@/given/"), QStringLiteral("-g"),
                  QStringLiteral("--generate-index") } << QStringList { QStringLiteral("system-data/trove/packages") }
                                                           << QStringLiteral("@ROOT@/given");
}

void TestDispatch::packageRoot()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, existingRoots);
    QFETCH(QString, root);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The order matters to the rows: system-data is the first system directory, and system-data2
    // comes later in the search path.
    sandbox.setEnvironment(QStringLiteral("XDG_DATA_DIRS"),
        sandbox.expand(QStringLiteral("@ROOT@/system-data:@ROOT@/system-data2:/usr/share")));
    // mkpath() creates the parents as well, so each entry can be a whole path such as
    // "system-data/trove/packages".
    for (const QString &existing : qAsConst(existingRoots))
        QVERIFY(QDir().mkpath(sandbox.path(existing)));

    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    // No package lies in the working directory, so the type stays Trove/Generic and only the root
    // varies between the rows.
    QCOMPARE(run.out, QStringLiteral("Listing service types: Trove/Generic in %1\n").arg(sandbox.expand(root)));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

// The tests drive a command-line program and need no display, so the main function without a GUI
// is enough.
QTEST_GUILESS_MAIN(TestDispatch)

#include "tst_dispatch.moc"

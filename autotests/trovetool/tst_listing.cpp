// trovetool's listing of installed packages and its tables of package types.

#include "tooltest.h"

#include <QJsonObject>
#include <QTest>

namespace
{
// Each column is as wide as its widest cell, 20 for the heading "Trove Structure Name" and 17 for
// "trove/genericqml/", and is followed by two spaces, even the last one. A new built-in type with
// a longer name or path changes the padding of the other rows too.
const char s_builtInTable[] = "Package types that are installable with this tool:\n"
                              "Built in:\n"
                              "Trove Structure Name  Path               \n"
                              "--------------------  -----------------  \n"
                              "Trove/Generic         trove/packages/    \n"
                              "Trove/GenericQML      trove/genericqml/  \n";
} // namespace

// Both tests start the real tool in a new sandbox for each row and compare its complete output.
// Standard error must stay empty, so a stray warning fails a row even when the listing is right.
class TestListing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void list_data();
    void list();
    void listTypes_data();
    void listTypes();
};

void TestListing::list_data()
{
    // The placeholders @DATA@ and @ROOT@ stand for paths of a sandbox that does not exist yet when
    // the rows are made. list() replaces them in the arguments and in the expected text alike.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");

    // Sorted with case: upper-case ids first.
    QTest::newRow("default root, after several installs")
        << QStringList { QStringLiteral("--list") }
        << QStringLiteral("Listing service types: Trove/Generic in @DATA@/trove/packages\n"
                          "Alpha\nBeta\nbeta\nzeta\n");
    QTest::newRow("another type") << QStringList { QStringLiteral("-l"), QStringLiteral("-t"),
        QStringLiteral("Trove/GenericQML") }
                                  << QStringLiteral("Listing service types: Trove/GenericQML in "
                                                    "@DATA@/trove/genericqml\nqml.one\n");
    // The root given with -p takes the place of the default one: the four installed packages are
    // not listed, though they exist in the same sandbox.
    QTest::newRow("package root") << QStringList { QStringLiteral("-l"), QStringLiteral("-p"),
        QStringLiteral("@ROOT@/root") }
                                  << QStringLiteral("Listing service types: Trove/Generic in @ROOT@/root\nelsewhere\n");
    // One listing per type, each in its own root.
    QTest::newRow("all types") << QStringList { QStringLiteral("--list"), QStringLiteral("--all-types") }
                               << QStringLiteral("Listing service types: Trove/Generic in @DATA@/trove/packages\n"
                                                 "Alpha\nBeta\nbeta\nzeta\n"
                                                 "Listing service types: Trove/GenericQML in @DATA@/trove/genericqml\n"
                                                 "qml.one\n");
    // list() puts no package there. The heading is still printed, nothing goes to standard error
    // and the exit code is 0.
    QTest::newRow("root without packages") << QStringList { QStringLiteral("-l"), QStringLiteral("-p"),
        QStringLiteral("@ROOT@/empty") } << QStringLiteral("Listing service types: Trove/Generic in @ROOT@/empty\n");
    // Each column as wide as its widest cell; no line ends in spaces.
    QTest::newRow("details") << QStringList { QStringLiteral("--list"), QStringLiteral("--details"),
        QStringLiteral("-p"), QStringLiteral("@ROOT@/detailed") }
                             << QStringLiteral("Listing service types: Trove/Generic in @ROOT@/detailed\n"
                                               "Id              Version  Name\n"
                                               "--------------  -------  ----------------------\n"
                                               "elsewhere       1.0      Package elsewhere\n"
                                               "org.example.nv           Package org.example.nv\n");
    // With no cells to measure, the headings set the widths: 2, 7 and 4 dashes for Id, Version and
    // Name.
    QTest::newRow("details, root without packages")
        << QStringList { QStringLiteral("-l"), QStringLiteral("--details"), QStringLiteral("-p"),
               QStringLiteral("@ROOT@/empty") }
        << QStringLiteral("Listing service types: Trove/Generic in @ROOT@/empty\n"
                          "Id  Version  Name\n"
                          "--  -------  ----\n");
    // Results are not success lines: --quiet keeps them.
    QTest::newRow("quiet") << QStringList { QStringLiteral("-l"), QStringLiteral("-q"), QStringLiteral("-p"),
        QStringLiteral("@ROOT@/root") }
                           << QStringLiteral("Listing service types: Trove/Generic in @ROOT@/root\nelsewhere\n");
}

// Makes the packages for all the rows each time, though a row shows just some of them, so a
// listing that mixed up roots or types would print names that the row does not expect.
void TestListing::list()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Installed in an order that is not the sorted one, so the expected Alpha, Beta, beta, zeta
    // has to come from the tool's sorting. The ids beta and Beta need a file system that tells
    // case apart.
    for (const QString &id :
        { QStringLiteral("zeta"), QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("Beta") }) {
        const QString source = writePackage(sandbox.path(QStringLiteral("sources/") + id), pluginObject(id));
        QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);
    }
    // This package and those below are written straight into the roots without an install: the
    // listing goes by what lies in the folder.
    writePackage(
        sandbox.dataHome() + QStringLiteral("/trove/genericqml/qml.one"), pluginObject(QStringLiteral("qml.one")));
    writePackage(sandbox.path(QStringLiteral("root/elsewhere")), pluginObject(QStringLiteral("elsewhere")));
    writePackage(sandbox.path(QStringLiteral("detailed/elsewhere")), pluginObject(QStringLiteral("elsewhere")));
    // Without a version the cell stays blank but keeps its width, so 11 spaces stand between the
    // id and the name: 7 for the column and 2 on either side.
    QJsonObject unversioned = pluginObject(QStringLiteral("org.example.nv"));
    unversioned.remove(QStringLiteral("Version"));
    writePackage(sandbox.path(QStringLiteral("detailed/org.example.nv")), unversioned);

    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    QCOMPARE(run.out, sandbox.expand(out));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

void TestListing::listTypes_data()
{
    QTest::addColumn<QStringList>("pluginPath");
    QTest::addColumn<QString>("out");

    // Without plug-ins the second heading, "Provided by plugins:", is left out altogether and is
    // not printed over an empty table.
    QTest::newRow("no plug-ins") << QStringList() << QString::fromLatin1(s_builtInTable);
    // The plus binds tighter than the shift operator, so both tables are joined into one expected
    // value. Each table has its own widths: the plug-in's name of 30 characters widens its own
    // table and leaves the built-in one at 20.
    QTest::newRow("applet plug-in") << QStringList { QStringLiteral(TROVE_BUILD_PLUGIN_DIR) }
                                    << QString::fromLatin1(s_builtInTable)
            + QStringLiteral("\n"
                             "Provided by plugins:\n"
                             "Trove Structure Name            Path             \n"
                             "------------------------------  ---------------  \n"
                             "Lumen/TestTroveInternalLumette  lumen/lumettes/  \n");
    // A plug-in without a type is left out; one without a default root gets an empty column.
    QTest::newRow("several plug-ins") << QStringList { QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH),
        QStringLiteral(TROVE_BUILD_PLUGIN_DIR) }
                                      << QString::fromLatin1(s_builtInTable)
            + QStringLiteral("\n"
                             "Provided by plugins:\n"
                             "Trove Structure Name            Path             \n"
                             "------------------------------  ---------------  \n"
                             "Lumen/TestTroveInternalLumette  lumen/lumettes/  \n"
                             "Test/Addon                      test/addons/     \n"
                             "Test/Rootless                                    \n");
}

void TestListing::listTypes()
{
    QFETCH(QStringList, pluginPath);
    QFETCH(QString, out);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The row without plug-ins keeps the sandbox's own setting. In the row with two directories
    // the Lumen type comes from the second one but is listed first, so the table goes by name and
    // not by search order.
    if (!pluginPath.isEmpty())
        sandbox.setPluginDirectories(pluginPath);

    const ToolRun run = sandbox.run({ QStringLiteral("--list-types") });
    // The tables show default roots as relative paths, so there are no placeholders to expand
    // here.
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(TestListing)

#include "tst_listing.moc"

// The installed tree: cmake --install puts everything below the prefix (and
// below DESTDIR), and programs outside the tree build against it through its
// CMake package and through pkg-config, load a package and list installed ones.
// Given a build of the other Qt major version (TROVE_OTHER_QT_BUILD_DIR), the
// two builds are also installed side by side below one prefix, where neither
// overwrites a file of the other and programs on either Qt build against it.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <iterator>

namespace
{
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;

    bool succeeded() const { return exitCode == 0; }
    //! What to show when a step failed.
    QString report() const { return QStringLiteral("status %1\n").arg(exitCode) + out + err; }
};

Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
    const QString &workingDirectory = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        result.err = QStringLiteral("%1 did not finish: %2").arg(program, process.errorString());
        return result;
    }
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err += QString::fromLocal8Bit(process.readAllStandardError());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

//! Every file and link below directory, as paths relative to it, sorted.
QStringList filesBelow(const QString &directory)
{
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(QDir(directory).relativeFilePath(it.next()));
    }
    files.sort();
    return files;
}

QString installDir(const char *relative)
{
    return QString::fromUtf8(relative);
}

//! What the Qt 6 build's installed names carry, and the Qt 5 build's do not.
QString nameSuffix(int qtMajorVersion)
{
    return qtMajorVersion == 5 ? QString() : QString::number(qtMajorVersion);
}

const QString s_fixture = QStringLiteral(TROVE_TEST_DATA_DIR "/org.example.installed");
const QString s_otherBuild = QStringLiteral(TROVE_OTHER_QT_BUILD_DIR);
const int s_otherQtMajorVersion = TROVE_QT_MAJOR_VERSION == 5 ? 6 : 5;

QString expectedOutput(int qtMajorVersion)
{
    return QStringLiteral("qt %1\n"
                          "loaded org.example.installed\n"
                          "installed org.example.installed 2.1\n"
                          "archive refused\n"
                          "untranslated\n")
        .arg(qtMajorVersion);
}
} // namespace

class TestInstallPrefix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout_data();
    void layout();
    void ownIncludeDirectory();
    void installedCatalogue();
    void installedHandler_data();
    void installedHandler();
    void installedManualPage();
    void stagedInstall();
    void sideBySide();
    void consumer_data();
    void consumer();
    void pluginsOfBothQtVersions_data();
    void pluginsOfBothQtVersions();

private:
    QString prefix(const QString &relative = QString()) const;
    QString sharedPrefix(const QString &relative = QString()) const;
    Run install(const QString &buildDir, const QString &prefix, const QString &destDir = QString()) const;
    QProcessEnvironment environmentFor(const QString &prefix) const;
    Run buildWithCMake(int qtMajorVersion, const QString &prefix, QString *program) const;
    Run buildWithPkgConfig(int qtMajorVersion, const QString &prefix, QString *program) const;

    QTemporaryDir m_scratch;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
};

QString TestInstallPrefix::prefix(const QString &relative) const
{
    return m_scratch.path() + QStringLiteral("/prefix")
        + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
}

//! Where this build and the other one are installed together.
QString TestInstallPrefix::sharedPrefix(const QString &relative) const
{
    return m_scratch.path() + QStringLiteral("/shared")
        + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
}

Run TestInstallPrefix::install(const QString &buildDir, const QString &prefix, const QString &destDir) const
{
    QProcessEnvironment environment = m_environment;
    if (destDir.isEmpty()) {
        environment.remove(QStringLiteral("DESTDIR"));
    } else {
        environment.insert(QStringLiteral("DESTDIR"), destDir);
    }
    return run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("--install"), buildDir, QStringLiteral("--prefix"), prefix }, environment);
}

// Configured for a system library directory, the installed programs carry no
// run path and find the libraries of a temporary prefix only through
// LD_LIBRARY_PATH.
QProcessEnvironment TestInstallPrefix::environmentFor(const QString &prefix) const
{
    QProcessEnvironment environment = m_environment;
    if (TROVE_NEEDS_LIBRARY_PATH) {
        environment.insert(
            QStringLiteral("LD_LIBRARY_PATH"), prefix + QLatin1Char('/') + installDir(TROVE_INSTALL_LIBDIR));
    }
    return environment;
}

void TestInstallPrefix::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    const Run installed = install(QStringLiteral(TROVE_BUILD_DIR), prefix());
    QVERIFY2(installed.succeeded(), qPrintable(installed.report()));
    if (!s_otherBuild.isEmpty()) {
        QVERIFY2(QFileInfo(s_otherBuild + QStringLiteral("/CMakeCache.txt")).isFile(),
            qPrintable(QStringLiteral("%1 is no build tree").arg(s_otherBuild)));
        for (const QString &build : { QStringLiteral(TROVE_BUILD_DIR), s_otherBuild }) {
            const Run shared = install(build, sharedPrefix());
            QVERIFY2(shared.succeeded(), qPrintable(shared.report()));
        }
    }

    // The installed tool runs from its prefix and puts the fixture into this
    // test's own data directory, where the programs below list it. A build
    // that leaves the tool to the other one has the same tool in its tree.
    const QString tool
        = TROVE_INSTALLS_SHARED_FILES ? prefix(QStringLiteral("bin/trovetool")) : QStringLiteral(TROVE_BUILD_TROVETOOL);
    const Run installedFixture = run(tool, { QStringLiteral("--install"), s_fixture }, environmentFor(prefix()));
    QVERIFY2(installedFixture.succeeded(), qPrintable(installedFixture.report()));
    QCOMPARE(installedFixture.out, QStringLiteral("Successfully installed %1\n").arg(s_fixture));
}

void TestInstallPrefix::layout_data()
{
    QTest::addColumn<QString>("file");

    const QString libdir = installDir(TROVE_INSTALL_LIBDIR);
    const QString suffix = nameSuffix(TROVE_QT_MAJOR_VERSION);
    const QString package = QStringLiteral("Trove") + suffix;
    for (const QString &library : { QStringLiteral("trove") + suffix, package + QStringLiteral("VCoreAddons"),
             package + QStringLiteral("VI18n"), package + QStringLiteral("VArchive") }) {
        QTest::addRow("library %s", qPrintable(library)) << libdir + QStringLiteral("/lib%1.so").arg(library);
    }
    for (const char *header : { "trove/package.h", "trove/packageloader.h", "trove/trove_export.h",
             "vcoreaddons/vpluginmetadata.h", "varchive/varchive.h", "vi18n/vlocalizedstring.h" }) {
        QTest::addRow("header %s", header) << installDir(TROVE_INSTALL_INCLUDEDIR "/") + QLatin1String(header);
    }
    QTest::newRow("CMake package") << libdir + QStringLiteral("/cmake/%1/%1Config.cmake").arg(package);
    QTest::newRow("pkg-config file") << libdir + QStringLiteral("/pkgconfig/trove%1.pc").arg(suffix);
    QTest::newRow("structure plug-in") << installDir(
        TROVE_INSTALL_PLUGINDIR "/trove/packagestructure/lumettestructure.so");
    if (!TROVE_INSTALLS_SHARED_FILES) {
        return;
    }
    QTest::newRow("tool") << installDir(TROVE_INSTALL_BINDIR "/trovetool");
    QTest::newRow("manual page") << installDir(TROVE_INSTALL_MANDIR "/man1/trovetool.1");
    QTest::newRow("bash completion") << installDir(TROVE_INSTALL_BASHCOMPLETIONDIR "/trovetool");
    QTest::newRow("German catalogue") << installDir(TROVE_INSTALL_LOCALEDIR "/de/LC_MESSAGES/libtrove5.mo");
    QTest::newRow("dependency handler") << installDir(TROVE_INSTALL_HANDLERDIR "/probehandler");
}

void TestInstallPrefix::layout()
{
    QFETCH(QString, file);
    QVERIFY2(QFileInfo(prefix(file)).isFile(), qPrintable(file));
}

void TestInstallPrefix::ownIncludeDirectory()
{
    // Nothing with a generic name at the top of include/.
    QCOMPARE(QDir(prefix(QStringLiteral("include"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Trove") + nameSuffix(TROVE_QT_MAJOR_VERSION) });
    QCOMPARE(QDir(prefix(installDir(TROVE_INSTALL_INCLUDEDIR))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("trove"), QStringLiteral("varchive"), QStringLiteral("vcoreaddons"),
            QStringLiteral("vi18n") }));
}

void TestInstallPrefix::installedCatalogue()
{
    if (!TROVE_INSTALLS_SHARED_FILES) {
        QSKIP("The catalogues and the tool are installed by the other build");
    }
    // The installed copy speaks the installed catalogue's German, here in a
    // prefix other than the one configured.
    QProcessEnvironment environment = environmentFor(prefix());
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    const Run tool = run(prefix(QStringLiteral("bin/trovetool")), { QStringLiteral("--list-types") }, environment);
    QVERIFY2(tool.succeeded(), qPrintable(tool.report()));
    QVERIFY2(tool.out.startsWith(QStringLiteral("Pakettypen, die dieses Werkzeug installieren kann:\n")),
        qPrintable(tool.out));
}

void TestInstallPrefix::installedHandler_data()
{
    QTest::addColumn<QString>("dependency");
    QTest::addColumn<int>("status");

    // The handler says yes to one and no to the other: either outcome shows
    // that it ran.
    QTest::newRow("available") << QStringLiteral("probe://validdep") << 0;
    QTest::newRow("not available") << QStringLiteral("probe://invaliddep") << 4;
}

// The installed library finds the installed probehandler in its own prefix,
// which is not the one the build was configured for.
void TestInstallPrefix::installedHandler()
{
    if (!TROVE_INSTALLS_SHARED_FILES) {
        QSKIP("The tool and the handler are installed by the other build");
    }
    QFETCH(QString, dependency);
    QFETCH(int, status);

    const QString package = m_scratch.path() + QStringLiteral("/dependent-") + QString::number(status);
    QVERIFY(QDir().mkpath(package));
    QFile metadata(package + QStringLiteral("/metadata.json"));
    QVERIFY(metadata.open(QIODevice::WriteOnly));
    metadata.write(QStringLiteral("{\"VPlugin\": {\"Id\": \"org.example.dependent\", \"Version\": \"1.0\"}, "
                                  "\"X-Trove-Dependencies\": [\"%1\"]}")
                       .arg(dependency)
                       .toUtf8());
    metadata.close();

    QProcessEnvironment environment = environmentFor(prefix());
    environment.remove(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"));
    const QString root = package + QStringLiteral("-root");
    const Run installed = run(prefix(QStringLiteral("bin/trovetool")),
        { QStringLiteral("-i"), package, QStringLiteral("-p"), root }, environment);
    QVERIFY2(installed.exitCode == status, qPrintable(installed.report()));
    if (status != 0) {
        QVERIFY2(installed.err.endsWith(QStringLiteral("Could not install dependency: '%1'\n").arg(dependency)),
            qPrintable(installed.report()));
    }
    QCOMPARE(QFileInfo::exists(root + QStringLiteral("/org.example.dependent/metadata.json")), status == 0);
}

// Written when it is installed: the page names the directories of the prefix
// it was installed into.
void TestInstallPrefix::installedManualPage()
{
    if (!TROVE_INSTALLS_SHARED_FILES) {
        QSKIP("The manual page is installed by the other build");
    }
    QFile page(prefix(installDir(TROVE_INSTALL_MANDIR "/man1/trovetool.1")));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // Without roff's zero-width breaks, which it puts after some dots.
    const QString text = QString::fromUtf8(page.readAll()).remove(QStringLiteral("\\&"));
    for (const QString &directory :
        { prefix(installDir(TROVE_INSTALL_HANDLERDIR)), prefix(installDir(TROVE_INSTALL_PLUGINDIR)) }) {
        QVERIFY2(text.contains(QStringLiteral("\\fI") + directory), qPrintable(directory));
    }
}

void TestInstallPrefix::stagedInstall()
{
    // As a package build does it: into DESTDIR, for the final prefix. A file
    // installed to an absolute directory would show up beside opt/.
    const QString stage = m_scratch.path() + QStringLiteral("/stage");
    const Run installed = install(QStringLiteral(TROVE_BUILD_DIR), QStringLiteral("/opt/trove"), stage);
    QVERIFY2(installed.succeeded(), qPrintable(installed.report()));
    QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("opt") });
    QCOMPARE(filesBelow(stage + QStringLiteral("/opt/trove")), filesBelow(prefix()));
}

void TestInstallPrefix::sideBySide()
{
    if (s_otherBuild.isEmpty()) {
        QSKIP("No build of the other Qt version given (TROVE_OTHER_QT_BUILD_DIR)");
    }
    // What each build installs alone, against what both install together:
    // no file of one is a file of the other, so neither replaces the other's.
    const QString otherAlone = m_scratch.path() + QStringLiteral("/other");
    const Run installed = install(s_otherBuild, otherAlone);
    QVERIFY2(installed.succeeded(), qPrintable(installed.report()));
    const QStringList own = filesBelow(prefix());
    const QStringList other = filesBelow(otherAlone);
    QStringList both;
    std::set_intersection(own.cbegin(), own.cend(), other.cbegin(), other.cend(), std::back_inserter(both));
    QCOMPARE(both, QStringList());
    QStringList all = own + other;
    all.sort();
    QCOMPARE(filesBelow(sharedPrefix()), all);
}

void TestInstallPrefix::consumer_data()
{
    QTest::addColumn<int>("qtMajorVersion");
    QTest::addColumn<bool>("throughCMake");
    QTest::addColumn<bool>("besideTheOther");

    for (const bool throughCMake : { true, false }) {
        const char *how = throughCMake ? "CMake" : "pkg-config";
        QTest::addRow("Qt %d, %s", TROVE_QT_MAJOR_VERSION, how) << TROVE_QT_MAJOR_VERSION << throughCMake << false;
        if (!s_otherBuild.isEmpty()) {
            for (const int qtMajorVersion : { TROVE_QT_MAJOR_VERSION, s_otherQtMajorVersion }) {
                QTest::addRow("Qt %d beside Qt %d, %s", qtMajorVersion, qtMajorVersion == 5 ? 6 : 5, how)
                    << qtMajorVersion << throughCMake << true;
            }
        }
    }
}

void TestInstallPrefix::consumer()
{
    QFETCH(int, qtMajorVersion);
    QFETCH(bool, throughCMake);
    QFETCH(bool, besideTheOther);

    const QString installed = besideTheOther ? sharedPrefix() : prefix();
    QString program;
    const Run built = throughCMake ? buildWithCMake(qtMajorVersion, installed, &program)
                                   : buildWithPkgConfig(qtMajorVersion, installed, &program);
    QVERIFY2(built.succeeded(), qPrintable(built.report()));
    const Run consumer = run(program, { s_fixture }, environmentFor(installed));
    QVERIFY2(consumer.succeeded(), qPrintable(consumer.report()));
    QCOMPARE(consumer.out, expectedOutput(qtMajorVersion));
}

void TestInstallPrefix::pluginsOfBothQtVersions_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("pluginPath");

    if (s_otherBuild.isEmpty()) {
        return;
    }
    // One QT_PLUGIN_PATH serves a session's programs of both Qt versions: each
    // passes over the other's structure plug-in, in either order.
    const QString libdir = installDir(TROVE_INSTALL_LIBDIR);
    const QStringList pluginDirs { sharedPrefix(libdir + QStringLiteral("/qt5/plugins")),
        sharedPrefix(libdir + QStringLiteral("/qt6/plugins")) };
    const QStringList reversed { pluginDirs.at(1), pluginDirs.at(0) };
    for (const int qtMajorVersion : { TROVE_QT_MAJOR_VERSION, s_otherQtMajorVersion }) {
        const QString tool = qtMajorVersion == TROVE_QT_MAJOR_VERSION ? QStringLiteral(TROVE_BUILD_TROVETOOL)
                                                                      : s_otherBuild + QStringLiteral("/bin/trovetool");
        QTest::addRow("Qt %d, Qt 5 first", qtMajorVersion) << tool << pluginDirs;
        QTest::addRow("Qt %d, Qt 6 first", qtMajorVersion) << tool << reversed;
    }
}

void TestInstallPrefix::pluginsOfBothQtVersions()
{
    if (s_otherBuild.isEmpty()) {
        QSKIP("No build of the other Qt version given (TROVE_OTHER_QT_BUILD_DIR)");
    }
    QFETCH(QString, tool);
    QFETCH(QStringList, pluginPath);

    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("QT_PLUGIN_PATH"), pluginPath.join(QLatin1Char(':')));
    const Run types = run(tool, { QStringLiteral("--list-types") }, environment);
    QVERIFY2(types.succeeded(), qPrintable(types.report()));
    QVERIFY2(types.out.contains(QStringLiteral("\nLumen/TestTroveInternalLumette  lumen/lumettes/")),
        qPrintable(types.report()));
}

// Each returns the step that failed, or the last one.
Run TestInstallPrefix::buildWithCMake(int qtMajorVersion, const QString &prefix, QString *program) const
{
    const QString buildDir = prefix + QStringLiteral("-cmake-consumer-qt%1").arg(qtMajorVersion);
    const Run configured = run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("-S"), QStringLiteral(TROVE_CONSUMER_DIR), QStringLiteral("-B"), buildDir,
            QStringLiteral("-G"), QStringLiteral(TROVE_CMAKE_GENERATOR),
            QStringLiteral("-DCMAKE_MAKE_PROGRAM=" TROVE_MAKE_PROGRAM),
            QStringLiteral("-DCMAKE_CXX_COMPILER=" TROVE_CXX_COMPILER),
            QStringLiteral("-DCMAKE_CXX_FLAGS=" TROVE_CONSUMER_CXX_FLAGS),
            QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix,
            QStringLiteral("-DQT_MAJOR_VERSION=%1").arg(qtMajorVersion) },
        m_environment);
    if (!configured.succeeded()) {
        return configured;
    }
    *program = buildDir + QStringLiteral("/consumer");
    return run(QStringLiteral(TROVE_CMAKE_COMMAND), { QStringLiteral("--build"), buildDir }, m_environment);
}

Run TestInstallPrefix::buildWithPkgConfig(int qtMajorVersion, const QString &prefix, QString *program) const
{
    const QString libdir = prefix + QLatin1Char('/') + installDir(TROVE_INSTALL_LIBDIR);
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("PKG_CONFIG_PATH"), libdir + QStringLiteral("/pkgconfig"));
    const Run flags = run(QStringLiteral(TROVE_PKG_CONFIG),
        { QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("trove") + nameSuffix(qtMajorVersion),
            QStringLiteral("trove%1-varchive").arg(nameSuffix(qtMajorVersion)),
            QStringLiteral("trove%1-vi18n").arg(nameSuffix(qtMajorVersion)) },
        environment);
    if (!flags.succeeded()) {
        return flags;
    }
    *program = prefix + QStringLiteral("-pkg-config-consumer-qt%1").arg(qtMajorVersion);
    // The library directory is no system one: the program finds it through its RUNPATH.
    const QStringList arguments
        = QStringList { QStringLiteral("-std=c++17"), QStringLiteral(TROVE_CONSUMER_DIR "/main.cpp"),
              QStringLiteral("-o"), *program, QStringLiteral("-Wl,-rpath,") + libdir }
        + QProcess::splitCommand(flags.out.trimmed())
        + QProcess::splitCommand(QStringLiteral(TROVE_CONSUMER_CXX_FLAGS));
    return run(QStringLiteral(TROVE_CXX_COMPILER), arguments, environment);
}

QTEST_GUILESS_MAIN(TestInstallPrefix)
#include "tst_installprefix.moc"

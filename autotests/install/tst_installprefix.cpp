// The installed tree: cmake --install puts everything below the prefix (and
// below DESTDIR), and programs outside the tree build against it through its
// CMake package and through pkg-config, load a package and list installed ones.

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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

const QString s_fixture = QStringLiteral(TROVE_TEST_DATA_DIR "/org.example.installed");
const QString s_expectedOutput = QStringLiteral("loaded org.example.installed\n"
                                                "installed org.example.installed 2.1\n");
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
    void stagedInstall();
    void consumer_data();
    void consumer();

private:
    QString prefix(const QString &relative = QString()) const;
    Run install(const QString &prefix, const QString &destDir = QString()) const;
    Run buildWithCMake(QString *program) const;
    Run buildWithPkgConfig(QString *program) const;

    QTemporaryDir m_scratch;
    QProcessEnvironment m_environment = QProcessEnvironment::systemEnvironment();
};

QString TestInstallPrefix::prefix(const QString &relative) const
{
    return m_scratch.path() + QStringLiteral("/prefix")
        + (relative.isEmpty() ? QString() : QLatin1Char('/') + relative);
}

Run TestInstallPrefix::install(const QString &prefix, const QString &destDir) const
{
    QProcessEnvironment environment = m_environment;
    if (destDir.isEmpty()) {
        environment.remove(QStringLiteral("DESTDIR"));
    } else {
        environment.insert(QStringLiteral("DESTDIR"), destDir);
    }
    return run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("--install"), QStringLiteral(TROVE_BUILD_DIR), QStringLiteral("--prefix"), prefix },
        environment);
}

void TestInstallPrefix::initTestCase()
{
    QVERIFY(m_scratch.isValid());
    if (TROVE_NEEDS_LIBRARY_PATH) {
        m_environment.insert(QStringLiteral("LD_LIBRARY_PATH"), prefix(installDir(TROVE_INSTALL_LIBDIR)));
    }
    const Run installed = install(prefix());
    QVERIFY2(installed.succeeded(), qPrintable(installed.report()));

    // The installed tool runs from its prefix and puts the fixture into this
    // test's own data directory, where the programs below list it.
    const Run tool
        = run(prefix(QStringLiteral("bin/trovetool")), { QStringLiteral("--install"), s_fixture }, m_environment);
    QVERIFY2(tool.succeeded(), qPrintable(tool.report()));
    QCOMPARE(tool.out, QStringLiteral("Successfully installed %1\n").arg(s_fixture));
}

void TestInstallPrefix::layout_data()
{
    QTest::addColumn<QString>("file");

    const QString libdir = installDir(TROVE_INSTALL_LIBDIR);
    QTest::newRow("tool") << installDir(TROVE_INSTALL_BINDIR "/trovetool");
    for (const char *library : { "trove", "TroveVCoreAddons", "TroveVI18n", "TroveVArchive" }) {
        QTest::addRow("library %s", library) << libdir + QStringLiteral("/lib%1.so").arg(QLatin1String(library));
    }
    for (const char *header : { "trove/package.h", "trove/packageloader.h", "trove/trove_export.h",
             "vcoreaddons/vpluginmetadata.h", "varchive/varchive.h", "vi18n/vlocalizedstring.h" }) {
        QTest::addRow("header %s", header) << installDir(TROVE_INSTALL_INCLUDEDIR "/") + QLatin1String(header);
    }
    QTest::newRow("CMake package") << libdir + QStringLiteral("/cmake/Trove/TroveConfig.cmake");
    QTest::newRow("pkg-config file") << libdir + QStringLiteral("/pkgconfig/trove.pc");
    QTest::newRow("structure plug-in") << installDir(
        TROVE_INSTALL_PLUGINDIR "/trove/packagestructure/lumettestructure.so");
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
        QStringList { QStringLiteral("Trove") });
    QCOMPARE(QDir(prefix(installDir(TROVE_INSTALL_INCLUDEDIR))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("trove"), QStringLiteral("varchive"), QStringLiteral("vcoreaddons"),
            QStringLiteral("vi18n") }));
}

void TestInstallPrefix::installedCatalogue()
{
    // The installed copy speaks the installed catalogue's German, here in a
    // prefix other than the one configured.
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    const Run tool = run(prefix(QStringLiteral("bin/trovetool")), { QStringLiteral("--list-types") }, environment);
    QVERIFY2(tool.succeeded(), qPrintable(tool.report()));
    QVERIFY2(tool.out.startsWith(QStringLiteral("Pakettypen, die dieses Werkzeug installieren kann:\n")),
        qPrintable(tool.out));
}

void TestInstallPrefix::stagedInstall()
{
    // As a package build does it: into DESTDIR, for the final prefix. A file
    // installed to an absolute directory would show up beside opt/.
    const QString stage = m_scratch.path() + QStringLiteral("/stage");
    const Run installed = install(QStringLiteral("/opt/trove"), stage);
    QVERIFY2(installed.succeeded(), qPrintable(installed.report()));
    QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("opt") });
    QCOMPARE(filesBelow(stage + QStringLiteral("/opt/trove")), filesBelow(prefix()));
}

void TestInstallPrefix::consumer_data()
{
    QTest::addColumn<bool>("throughCMake");

    QTest::newRow("CMake") << true;
    QTest::newRow("pkg-config") << false;
}

void TestInstallPrefix::consumer()
{
    QFETCH(bool, throughCMake);

    QString program;
    const Run built = throughCMake ? buildWithCMake(&program) : buildWithPkgConfig(&program);
    QVERIFY2(built.succeeded(), qPrintable(built.report()));
    const Run consumer = run(program, { s_fixture }, m_environment);
    QVERIFY2(consumer.succeeded(), qPrintable(consumer.report()));
    QCOMPARE(consumer.out, s_expectedOutput);
}

// Each returns the step that failed, or the last one.
Run TestInstallPrefix::buildWithCMake(QString *program) const
{
    const QString buildDir = m_scratch.path() + QStringLiteral("/cmake-consumer");
    const Run configured = run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("-S"), QStringLiteral(TROVE_CONSUMER_DIR), QStringLiteral("-B"), buildDir,
            QStringLiteral("-G"), QStringLiteral(TROVE_CMAKE_GENERATOR),
            QStringLiteral("-DCMAKE_MAKE_PROGRAM=" TROVE_MAKE_PROGRAM),
            QStringLiteral("-DCMAKE_CXX_COMPILER=" TROVE_CXX_COMPILER),
            QStringLiteral("-DCMAKE_CXX_FLAGS=" TROVE_CONSUMER_CXX_FLAGS),
            QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix() },
        m_environment);
    if (!configured.succeeded()) {
        return configured;
    }
    *program = buildDir + QStringLiteral("/consumer");
    return run(QStringLiteral(TROVE_CMAKE_COMMAND), { QStringLiteral("--build"), buildDir }, m_environment);
}

Run TestInstallPrefix::buildWithPkgConfig(QString *program) const
{
    const QString libdir = prefix(installDir(TROVE_INSTALL_LIBDIR));
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("PKG_CONFIG_PATH"), libdir + QStringLiteral("/pkgconfig"));
    const Run flags = run(QStringLiteral(TROVE_PKG_CONFIG),
        { QStringLiteral("--cflags"), QStringLiteral("--libs"), QStringLiteral("trove") }, environment);
    if (!flags.succeeded()) {
        return flags;
    }
    *program = m_scratch.path() + QStringLiteral("/pkg-config-consumer");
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

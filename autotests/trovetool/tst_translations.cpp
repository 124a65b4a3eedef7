// trovetool in German: the built tool finds the build tree's catalogue of the
// domain "libtrove5", and the catalogues translate every text of the sources.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace
{
const QString s_id = QStringLiteral("org.example.deutsch");
} // namespace

class TestTranslations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void install();
    void listTypes();
    void translatedPackageType_data();
    void translatedPackageType();
    void help();
    void catalogueComplete();

private:
    //! A sandbox whose runs ask for German; LANGUAGE counts under C.UTF-8,
    //! which every Debian system has, where plain C would ignore it.
    static void speakGerman(ToolSandbox *sandbox)
    {
        sandbox->setEnvironment(QStringLiteral("LANGUAGE"), QStringLiteral("de"));
    }
};

void TestTranslations::install()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    speakGerman(&sandbox);
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/package"), pluginObject(s_id));

    const ToolRun installed = sandbox.run({ QStringLiteral("-i"), source });
    QCOMPARE(installed.err, QString());
    QCOMPARE(installed.out, QStringLiteral("%1 wurde erfolgreich installiert\n").arg(source));
    QCOMPARE(installed.exitCode, 0);

    // The tool's text around the library's.
    const ToolRun again = sandbox.run({ QStringLiteral("-i"), source });
    QCOMPARE(again.err,
        QStringLiteral("Fehler: Die Installation von %1 ist fehlgeschlagen: %2/trove/packages/%3 existiert bereits\n")
            .arg(source, sandbox.dataHome(), s_id));
    QCOMPARE(again.exitCode, 4);

    const ToolRun missing = sandbox.run({ QStringLiteral("-r"), QStringLiteral("org.example.missing") });
    QCOMPARE(missing.err, QStringLiteral("Fehler: Das Plugin org.example.missing ist nicht installiert.\n"));
    QCOMPARE(missing.exitCode, 2);
}

void TestTranslations::listTypes()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    speakGerman(&sandbox);
    sandbox.setPluginDirectories({ QStringLiteral(TROVE_BUILD_PLUGIN_DIR) });

    // The columns follow the width of the translated headers.
    const ToolRun run = sandbox.run({ QStringLiteral("--list-types") });
    QCOMPARE(run.out,
        QStringLiteral("Pakettypen, die dieses Werkzeug installieren kann:\n"
                       "Eingebaut:\n"
                       "Trove-Strukturname  Pfad               \n"
                       "------------------  -----------------  \n"
                       "Trove/Generic       trove/packages/    \n"
                       "Trove/GenericQML    trove/genericqml/  \n"
                       "\n"
                       "Von Plugins bereitgestellt:\n"
                       "Trove-Strukturname              Pfad             \n"
                       "------------------------------  ---------------  \n"
                       "Lumen/TestTroveInternalLumette  lumen/lumettes/  \n"));
    QCOMPARE(run.exitCode, 0);
}

// "wallpaper" as a package type lets the package's metadata decide, in
// English and in the user's language.
void TestTranslations::translatedPackageType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("root");

    QTest::newRow("translated") << QStringLiteral("Hintergrundbild") << QStringLiteral("trove/genericqml/");
    QTest::newRow("translated, other case") << QStringLiteral("hintergrundBILD") << QStringLiteral("trove/genericqml/");
    QTest::newRow("English") << QStringLiteral("wallpaper") << QStringLiteral("trove/genericqml/");
    QTest::newRow("another type") << QStringLiteral("Trove/Generic") << QStringLiteral("trove/packages/");
}

void TestTranslations::translatedPackageType()
{
    QFETCH(QString, type);
    QFETCH(QString, root);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    speakGerman(&sandbox);
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/package"), pluginObject(s_id),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/GenericQML") } });

    const ToolRun run = sandbox.run({ QStringLiteral("-t"), type, QStringLiteral("-i"), source });
    QCOMPARE(run.exitCode, 0);
    QVERIFY(QFileInfo::exists(sandbox.dataHome() + QLatin1Char('/') + root + s_id + QStringLiteral("/metadata.json")));
}

void TestTranslations::help()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    speakGerman(&sandbox);

    const ToolRun run = sandbox.run({ QStringLiteral("--help") });
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("Installiert, aktualisiert, entfernt, listet und beschreibt Pakete")),
        qPrintable(run.out));
    QVERIFY2(run.out.contains(QStringLiteral("Das Paket unter <path> installieren")), qPrintable(run.out));
}

// Fails for a text of the sources that a catalogue lacks or marks fuzzy: run
// the update command and translate it.
void TestTranslations::catalogueComplete()
{
    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(
        QStringLiteral("sh"), { QStringLiteral(TROVE_SOURCE_DIR "/tools/update-po.sh"), QStringLiteral("--check") });
    QVERIFY(check.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(check.readAll());
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, qPrintable(output));
}

QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"

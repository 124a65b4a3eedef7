// What trovetool does with what an install recorded: --files, --verify-installed,
// --rollback and the record's lines of --show.

#include "tooltest.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace
{
constexpr QLatin1String s_id("org.example.rec");

// toHex() writes lower-case digits, and the tests compare the text as it stands, so the tool has
// to do the same.
QByteArray sha256Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Output that is not JSON gives an empty object, so that the checks of expected values fail and
// nothing crashes.
QJsonObject parsed(const ToolRun &run)
{
    return QJsonDocument::fromJson(run.out.toUtf8()).object();
}
} // namespace

// init() gives every test, and every row of one, a sandbox of its own; the helpers writeSource()
// and installPackage() then fill it. So installed packages do not carry over, and a test may
// damage its installation freely.
class TestRecordCommands : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // The slot is public because Qt Test runs private slots as tests. It keeps the bare names of
    // the signals in the order of their arrival, which is what rollback() compares.
    void onSignal(const QDBusMessage &message) { m_signals.append(message.member()); }

private Q_SLOTS:
    void init();
    void files_data();
    void files();
    void filesAsJson_data();
    void filesAsJson();
    void verify_data();
    void verify();
    void verifyAll();
    void verifyFailures_data();
    void verifyFailures();
    void rollback();
    void rollbackFailures_data();
    void rollbackFailures();
    void showRecordedSource();

private:
    QString installed() const { return m_sandbox->dataHome() + QStringLiteral("/trove/packages/") + s_id; }
    //! A package directory of version version below work/, with a link.
    QString writeSource(const QString &version);
    //! Installs version 1.0 from an archive; with upgraded, upgrades to 2.0 from a directory.
    void installPackage(bool upgraded);

    std::unique_ptr<ToolSandbox> m_sandbox;
    QStringList m_signals;
};

// Qt Test calls init() before each test function and each data row, and skips the function when a
// check here fails. The assignment destroys the sandbox of the preceding run.
void TestRecordCommands::init()
{
    m_sandbox = std::make_unique<ToolSandbox>();
    QVERIFY(m_sandbox->isValid());
}

QString TestRecordCommands::writeSource(const QString &version)
{
    // The version is part of the directory name, so the sources of 1.0 and 2.0 can stand side by
    // side for an upgrade.
    const QString directory = m_sandbox->workDir() + QStringLiteral("/") + s_id + QLatin1Char('-') + version;
    writePackage(directory, pluginObject(s_id, version),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    // The target is relative to the link, so it resolves within the installed copy too.
    // writePackage() has to run first, since link() does not create contents/.
    QFile::link(QStringLiteral("ui/main.qml"), directory + QStringLiteral("/contents/main"));
    return directory;
}

void TestRecordCommands::installPackage(bool upgraded)
{
    const QString source = writeSource(QStringLiteral("1.0"));
    // tar runs inside the source, so the members start at "." and not at a directory name, and
    // ".." puts the archive into work/, where the next command finds it by its bare name.
    QVERIFY(PackageFixture::run(QStringLiteral("tar"),
        { QStringLiteral("-czf"), QStringLiteral("../rec-1.0.tar.gz"), QStringLiteral(".") }, source));
    QCOMPARE(m_sandbox->run({ QStringLiteral("-i"), QStringLiteral("rec-1.0.tar.gz") }).exitCode, 0);
    if (upgraded) {
        QCOMPARE(m_sandbox->run({ QStringLiteral("-u"), writeSource(QStringLiteral("2.0")) }).exitCode, 0);
    }
}

void TestRecordCommands::files_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::newRow("from the record") << true;
    // A package installed before records were kept: listed as it is on disk.
    QTest::newRow("from the tree") << false;
}

void TestRecordCommands::files()
{
    QFETCH(bool, recorded);
    installPackage(false);
    if (!recorded) {
        QVERIFY(QFile::remove(installed() + QStringLiteral("/.trove-record.json")));
    }
    const ToolRun run = m_sandbox->run({ QStringLiteral("--files"), s_id });
    QCOMPARE(run.err, QString());
    // The same text is expected for both rows. Paths are sorted with a directory ahead of its
    // contents, the link is listed and not followed, and the record file itself is left out.
    QCOMPARE(run.out, QStringLiteral("contents\ncontents/main\ncontents/ui\ncontents/ui/main.qml\nmetadata.json\n"));
    QCOMPARE(run.exitCode, 0);
}

void TestRecordCommands::filesAsJson_data()
{
    files_data();
}

void TestRecordCommands::filesAsJson()
{
    QFETCH(bool, recorded);
    installPackage(false);
    if (!recorded) {
        QVERIFY(QFile::remove(installed() + QStringLiteral("/.trove-record.json")));
    }
    const ToolRun run = m_sandbox->run({ QStringLiteral("--files"), s_id, QStringLiteral("--json") });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const QJsonObject document = parsed(run);
    // The text listing is the same in both cases, so this field is what tells a reader where the
    // entries came from.
    QCOMPARE(document.value(QStringLiteral("recorded")).toBool(), recorded);
    QCOMPARE(document.value(QStringLiteral("id")).toString(), s_id);
    QCOMPARE(document.value(QStringLiteral("path")).toString(), installed());
    const QJsonArray entries = document.value(QStringLiteral("entries")).toArray();
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.at(0).toObject(),
        QJsonObject({ { QStringLiteral("path"), QStringLiteral("contents") },
            { QStringLiteral("kind"), QStringLiteral("directory") },
            { QStringLiteral("mode"), QStringLiteral("0755") } }));
    // The target is reported as it is stored in the link, relative, and not as a resolved path.
    QCOMPARE(entries.at(1).toObject(),
        QJsonObject({ { QStringLiteral("path"), QStringLiteral("contents/main") },
            { QStringLiteral("kind"), QStringLiteral("link") }, { QStringLiteral("mode"), QStringLiteral("0777") },
            { QStringLiteral("target"), QStringLiteral("ui/main.qml") } }));
    // The entries keep the order of the text listing: contents, contents/main, contents/ui,
    // contents/ui/main.qml, metadata.json, so index 3 is the QML file.
    const QJsonObject file = entries.at(3).toObject();
    QCOMPARE(file.value(QStringLiteral("path")).toString(), QStringLiteral("contents/ui/main.qml"));
    QCOMPARE(file.value(QStringLiteral("kind")).toString(), QStringLiteral("file"));
    // Size and digest are taken from the installed file, so the test does not depend on the text
    // writePackage() puts there.
    QFile installedQml(installed() + QStringLiteral("/contents/ui/main.qml"));
    QVERIFY(installedQml.open(QIODevice::ReadOnly));
    const QByteArray content = installedQml.readAll();
    QCOMPARE(file.value(QStringLiteral("size")).toInt(), content.size());
    QCOMPARE(file.value(QStringLiteral("sha256")).toString().toLatin1(), sha256Hex(content));
}

void TestRecordCommands::verify_data()
{
    // The change column holds a keyword that verify() turns into an edit of the installed tree.
    // The status is 0 for an intact package, 14 for a difference and 15 when there is no record.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");

    const QString id = s_id;
    QTest::newRow("nothing changed") << QString() << id + QStringLiteral(": intact, every entry as installed\n") << 0;
    QTest::newRow("one changed byte") << QStringLiteral(
        "flip") << QStringLiteral("changed: %1/metadata.json (content)\n%1: 1 changed, 0 missing, 0 extra\n").arg(id)
                                      << 14;
    QTest::newRow("one removed file") << QStringLiteral(
        "remove") << QStringLiteral("missing: %1/contents/ui/main.qml\n%1: 0 changed, 1 missing, 0 extra\n").arg(id)
                                      << 14;
    QTest::newRow("one added file") << QStringLiteral(
        "add") << QStringLiteral("extra: %1/contents/ui/added.qml\n%1: 0 changed, 0 missing, 1 extra\n").arg(id)
                                    << 14;
    QTest::newRow("a changed link")
        << QStringLiteral("relink")
        << QStringLiteral("changed: %1/contents/main (link target)\n%1: 1 changed, 0 missing, 0 extra\n").arg(id) << 14;
    QTest::newRow("a changed mode") << QStringLiteral(
        "chmod") << QStringLiteral("changed: %1/metadata.json (mode)\n%1: 1 changed, 0 missing, 0 extra\n").arg(id)
                                    << 14;
    QTest::newRow("no record") << QStringLiteral(
        "no record") << id + QStringLiteral(": no record to compare with; it was installed before trove kept records\n")
                               << 15;
}

void TestRecordCommands::verify()
{
    QFETCH(QString, change);
    QFETCH(QString, out);
    QFETCH(int, exitCode);

    installPackage(false);
    const QString metadata = installed() + QStringLiteral("/metadata.json");
    if (change == QLatin1String("flip")) {
        QFile file(metadata);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // For version 1.0 this makes "7.0". The length stays the same, so the size cannot give the
        // change away and the content has to be compared.
        bytes[bytes.indexOf("1.0")] = '7';
        // Reading has moved the position to the end; without the seek the bytes would be appended
        // and not written over the old ones.
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
    } else if (change == QLatin1String("remove")) {
        QVERIFY(QFile::remove(installed() + QStringLiteral("/contents/ui/main.qml")));
    } else if (change == QLatin1String("add")) {
        QFile file(installed() + QStringLiteral("/contents/ui/added.qml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (change == QLatin1String("relink")) {
        QVERIFY(QFile::remove(installed() + QStringLiteral("/contents/main")));
        // link() does not replace an existing name, so the old link has to go first. The new
        // target exists as well; the difference lies in the target's text.
        QVERIFY(QFile::link(QStringLiteral("../metadata.json"), installed() + QStringLiteral("/contents/main")));
    } else if (change == QLatin1String("chmod")) {
        // The content stays as it was and the mode becomes 0700, so the report has to name the
        // mode alone.
        QVERIFY(QFile::setPermissions(metadata, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else if (change == QLatin1String("no record")) {
        QVERIFY(QFile::remove(installed() + QStringLiteral("/.trove-record.json")));
    }

    const ToolRun run = m_sandbox->run({ QStringLiteral("--verify-installed"), s_id });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
}

// Every package of the type, each with its result, the status the worst of them.
void TestRecordCommands::verifyAll()
{
    installPackage(false);
    // The second id sorts before s_id, "o" before "r", so it comes first in both the text and the
    // JSON array.
    const QString other = writePackage(m_sandbox->workDir() + QStringLiteral("/other"),
        pluginObject(QStringLiteral("org.example.other")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    QCOMPARE(m_sandbox->run({ QStringLiteral("-i"), other }).exitCode, 0);
    ToolRun run = m_sandbox->run({ QStringLiteral("--verify-installed"), QStringLiteral("--all") });
    QCOMPARE(run.out,
        QStringLiteral("org.example.other: intact, every entry as installed\n"
                       "org.example.rec: intact, every entry as installed\n"));
    QCOMPARE(run.exitCode, 0);

    QVERIFY(QFile::remove(installed() + QStringLiteral("/contents/ui/main.qml")));
    run = m_sandbox->run({ QStringLiteral("--verify-installed"), QStringLiteral("--all"), QStringLiteral("--json") });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 14);
    const QJsonArray packages = parsed(run).value(QStringLiteral("packages")).toArray();
    QCOMPARE(packages.size(), 2);
    QCOMPARE(packages.at(0).toObject().value(QStringLiteral("result")).toString(), QStringLiteral("intact"));
    const QJsonObject changed = packages.at(1).toObject();
    // The object is compared whole: the three lists are present even when empty, and message is
    // null, which is what a default QJsonValue() is.
    QCOMPARE(changed,
        QJsonObject({ { QStringLiteral("id"), QString(s_id) }, { QStringLiteral("path"), installed() },
            { QStringLiteral("result"), QStringLiteral("modified") }, { QStringLiteral("message"), QJsonValue() },
            { QStringLiteral("changed"), QJsonArray() },
            { QStringLiteral("missing"),
                QJsonArray { QJsonObject { { QStringLiteral("path"), QStringLiteral("contents/ui/main.qml") } } } },
            { QStringLiteral("extra"), QJsonArray() } }));
}

void TestRecordCommands::verifyFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");

    const QString usage = QStringLiteral(
        "Error: --verify-installed compares the packages named after it, or with --all every one, but not both. Run "
        "trovetool --help for the options.\n");
    QTest::newRow("nothing named") << QStringList { QStringLiteral("--verify-installed") } << usage << 11;
    QTest::newRow("named and all") << QStringList { QStringLiteral("--verify-installed"), QString(s_id),
        QStringLiteral("--all") } << usage
                                   << 11;
    // One of the two packages is installed and intact, yet verifyFailures() expects no standard
    // output, so no result is printed for it.
    QTest::newRow("not installed") << QStringList { QStringLiteral("--verify-installed"), QString(s_id),
        QStringLiteral("org.example.nothing") }
                                   << QStringLiteral("Error: Plugin org.example.nothing is not installed.\n") << 2;
    QTest::newRow("an argument without --verify-installed")
        << QStringList { QStringLiteral("--files"), QString(s_id), QStringLiteral("more") }
        << QStringLiteral("Error: Unexpected argument 'more'. Run trovetool --help for the options.\n") << 11;
    QTest::newRow("files, not installed")
        << QStringList { QStringLiteral("--files"), QStringLiteral("org.example.nothing") }
        << QStringLiteral("Error: Plugin org.example.nothing is not installed.\n") << 2;
}

void TestRecordCommands::verifyFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, err);
    QFETCH(int, exitCode);

    installPackage(false);
    const ToolRun run = m_sandbox->run(arguments);
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, exitCode);
}

// Back and forth, each step announced as an upgrade that replaces is: the
// version that goes, then the one that comes.
void TestRecordCommands::rollback()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    const QString interface = QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
    // The empty service and path match any sender, which is needed because each run of the tool is
    // a new process with its own bus name.
    for (const char *member : { "packageInstalled", "packageUninstalled", "packageUpdated" }) {
        QVERIFY(
            bus.connect(QString(), QString(), interface, QLatin1String(member), this, SLOT(onSignal(QDBusMessage))));
    }
    installPackage(true);
    QVERIFY(m_sandbox->run({ QStringLiteral("-s"), s_id }).out.contains(QStringLiteral("  Previous : 1.0\n")));
    // The install sends one signal and the upgrade two, for the version that goes and the one that
    // comes. QTRY_COMPARE runs the event loop until they are in, so that none of the three turns
    // up after the list is cleared.
    QTRY_COMPARE(m_signals.size(), 3);
    m_signals.clear();

    ToolRun run = m_sandbox->run({ QStringLiteral("--rollback"), s_id });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("Rolled back org.example.rec to version 1.0; version 2.0 is kept\n"));
    QCOMPARE(run.exitCode, 0);
    QTRY_COMPARE(m_signals, QStringList({ QStringLiteral("packageUninstalled"), QStringLiteral("packageInstalled") }));
    m_signals.clear();
    const QString shown = m_sandbox->run({ QStringLiteral("-s"), s_id }).out;
    QVERIFY2(shown.contains(QStringLiteral("   Version : 1.0\n")), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("  Previous : 2.0\n")), qPrintable(shown));
    // The record has to go back together with the tree: checked against the record of 2.0, the
    // files of 1.0 would count as changed.
    QCOMPARE(m_sandbox->run({ QStringLiteral("--verify-installed"), s_id }).exitCode, 0);

    // The second rollback returns to 2.0, so the two versions change places and neither is used
    // up.
    run = m_sandbox->run({ QStringLiteral("--rollback"), s_id });
    QCOMPARE(run.out, QStringLiteral("Rolled back org.example.rec to version 2.0; version 1.0 is kept\n"));
    QCOMPARE(run.exitCode, 0);
    QTRY_COMPARE(m_signals, QStringList({ QStringLiteral("packageUninstalled"), QStringLiteral("packageInstalled") }));

    // The removal takes the previous version with it.
    QCOMPARE(m_sandbox->run({ QStringLiteral("-r"), s_id }).exitCode, 0);
    QVERIFY(!QFileInfo::exists(m_sandbox->dataHome() + QStringLiteral("/trove/packages/.trove.previous/") + s_id));
}

void TestRecordCommands::rollbackFailures_data()
{
    QTest::addColumn<bool>("upgraded");
    QTest::addColumn<QStringList>("upgradeOptions");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");

    // @DATA@ stands for the sandbox's data directory, which rollbackFailures() fills in with
    // expand().
    const QString noPrevious = QStringLiteral("Error: Rollback of org.example.rec failed: No previous version of "
                                              "org.example.rec is kept in @DATA@/trove/packages\n");
    QTest::newRow("never upgraded") << false << QStringList() << QString(s_id) << noPrevious << 16;
    QTest::newRow("upgraded without keeping")
        << true << QStringList { QStringLiteral("--no-keep-previous") } << QString(s_id) << noPrevious << 16;
    QTest::newRow("not installed") << false << QStringList() << QStringLiteral("org.example.nothing")
                                   << QStringLiteral("Error: Plugin org.example.nothing is not installed.\n") << 2;
}

void TestRecordCommands::rollbackFailures()
{
    QFETCH(bool, upgraded);
    QFETCH(QStringList, upgradeOptions);
    QFETCH(QString, id);
    QFETCH(QString, err);
    QFETCH(int, exitCode);

    // The upgrade is done below and not by installPackage(true), which has no way to pass further
    // options.
    installPackage(false);
    if (upgraded) {
        QCOMPARE(
            m_sandbox->run(QStringList { QStringLiteral("-u"), writeSource(QStringLiteral("2.0")) } + upgradeOptions)
                .exitCode,
            0);
    }
    const ToolRun run = m_sandbox->run({ QStringLiteral("--rollback"), id });
    QCOMPARE(run.err, m_sandbox->expand(err));
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, exitCode);
}

void TestRecordCommands::showRecordedSource()
{
    installPackage(false);
    QFile archive(m_sandbox->workDir() + QStringLiteral("/rec-1.0.tar.gz"));
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The digest is that of the archive's compressed bytes, not of the files in it.
    const QString digest = QString::fromLatin1(sha256Hex(archive.readAll()));

    const ToolRun text = m_sandbox->run({ QStringLiteral("-s"), s_id });
    // The archive was installed by its bare name, but the record gives its path below work/.
    QVERIFY2(text.out.contains(QStringLiteral("    Source : %1 (SHA-256 %2)\n").arg(archive.fileName(), digest)),
        qPrintable(text.out));
    QVERIFY(!text.out.contains(QStringLiteral("Previous")));
    const QJsonObject json = parsed(m_sandbox->run({ QStringLiteral("-s"), s_id, QStringLiteral("--json") }));
    QCOMPARE(json.value(QStringLiteral("source")).toObject(),
        QJsonObject({ { QStringLiteral("kind"), QStringLiteral("archive") },
            { QStringLiteral("file"), archive.fileName() }, { QStringLiteral("sha256"), digest } }));
    // A missing member would give an undefined value, which does not equal null, so the key has to
    // be present with null.
    QCOMPARE(json.value(QStringLiteral("previousVersion")), QJsonValue());
    // The record's time of the install, to the second.
    const QDateTime installed = QDateTime::fromString(json.value(QStringLiteral("installed")).toString(), Qt::ISODate);
    // Both values are compared as points in time, so the zone in the text does not matter, and a
    // minute leaves room for a slow machine.
    QVERIFY(qAbs(installed.secsTo(QDateTime::currentDateTimeUtc())) < 60);
}

// The macro creates a QCoreApplication, whose event loop delivers the D-Bus signals that
// rollback() waits for.
QTEST_GUILESS_MAIN(TestRecordCommands)

#include "tst_recordcommands.moc"

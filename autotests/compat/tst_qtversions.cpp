// Where Qt 5 and Qt 6 differ underneath trove, each case as trove meets it,
// so that the two builds, which both run this test, answer alike: text
// decoding without QTextCodec, the child set-up of a process, the argument a
// program is started with, JSON values as variants, anchored regular
// expressions, and the signal on the session bus. (Plug-in metadata, static
// plug-ins and resource files have their own tests: tst_vpluginfactory,
// tst_lumettestructure_static, tst_resourcevalidator, and tst_installprefix
// for plug-ins of both versions in one plug-in path.)

#include "packagefixture.h"
#include "tooltest.h"

#include <trove/private/dependencyhandler_p.h>
#include <trove/private/packagechecks_p.h>
#include <vcoreaddons/vpluginmetadata.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <qtcompat_p.h>

#include <unistd.h>

using PackageFixture::writeFile;

class TestQtVersions : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    void onSignal(const QDBusMessage &message) { m_signals.append(message); }

private Q_SLOTS:
    void initTestCase();
    void utf8Validation_data();
    void utf8Validation();
    void desktopFileText_data();
    void desktopFileText();
    void childProcessModifier();
    void handlerArgument_data();
    void handlerArgument();
    void jsonValues_data();
    void jsonValues();
    void jsonListsAndTypes();
    void anchoredPatterns_data();
    void anchoredPatterns();
    void busSignal();

private:
    QTemporaryDir m_dir;
    QList<QDBusMessage> m_signals;
};

void TestQtVersions::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Qt 5 checked UTF-8 with QTextCodec, which Qt 6 no longer has; archive entry
// names and link targets are accepted only as well-formed UTF-8.
void TestQtVersions::utf8Validation_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("ASCII") << QByteArray("contents/ui/main.qml") << true;
    QTest::newRow("two, three and four bytes") << QByteArray("\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80") << true;
    QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf") << true;
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf") << true;
    QTest::newRow("noncharacter U+FFFE") << QByteArray("\xef\xbf\xbe") << true;
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9") << false;
    QTest::newRow("lone continuation byte") << QByteArray("a\x80") << false;
    QTest::newRow("truncated sequence") << QByteArray("a\xe2\x82") << false;
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x80\xaf") << false;
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
    QTest::newRow("0xff") << QByteArray("\xff") << false;
}

void TestQtVersions::utf8Validation()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);

    QCOMPARE(QtCompat::isValidUtf8(bytes.constData()), valid);
}

// Qt 5's QTextStream reads the locale's encoding unless told otherwise, Qt 6's
// UTF-8: a metadata.desktop is UTF-8 in any locale.
void TestQtVersions::desktopFileText_data()
{
    QTest::addColumn<QByteArray>("nameLine");
    QTest::addColumn<QString>("name");

    QTest::newRow("UTF-8") << QByteArray("Name=Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\n") << QStringLiteral("Grüß€");
    QTest::newRow("outside the BMP") << QByteArray("Name=\xf0\x9f\x98\x80 clock\n") << QStringLiteral("😀 clock");
    QTest::newRow("invalid byte") << QByteArray("Name=a\xff"
                                                "b\n")
                                  << QStringLiteral("a\ufffdb");
    QTest::newRow("Latin-1 byte") << QByteArray("Name=caf\xe9\n") << QStringLiteral("caf\ufffd");
    QTest::newRow("CRLF") << QByteArray("Name=crlf\r\n") << QStringLiteral("crlf");
}

void TestQtVersions::desktopFileText()
{
    QFETCH(QByteArray, nameLine);
    QFETCH(QString, name);

    for (const QByteArray &start : { QByteArray(), QByteArray("\xef\xbb\xbf") }) {
        const QString file = m_dir.filePath(QStringLiteral("metadata.desktop"));
        QVERIFY(writeFile(file, start + "[Desktop Entry]\n" + nameLine + "X-VPlugin-Id=org.example.text\n"));
        const VPluginMetaData metaData = VPluginMetaData::fromDesktopFile(file);
        QCOMPARE(metaData.pluginId(), QStringLiteral("org.example.text"));
        QCOMPARE(metaData.name(), name);
    }
}

// Qt 6 replaced the virtual QProcess::setupChildProcess() by a modifier; a
// dependency handler runs in a process group of its own through it.
void TestQtVersions::childProcessModifier()
{
    QtCompat::Process process;
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(
        QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("echo $$; cut -d' ' -f5 /proc/$$/stat") });
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 0);
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(1).trimmed(), lines.at(0).trimmed());
}

// A handler is given the dependency URL as its one argument, exactly as the
// URL spells it, whatever the URL holds: no shell, no splitting.
void TestQtVersions::handlerArgument_data()
{
    QTest::addColumn<QString>("dependency");
    QTest::addColumn<QByteArray>("argument");

    QTest::newRow("space") << QStringLiteral("argv://host/a b") << QByteArray("argv://host/a b");
    QTest::newRow("quotes") << QStringLiteral("argv:/quote's \"double\"") << QByteArray("argv:/quote's %22double%22");
    QTest::newRow("shell") << QStringLiteral("argv:/$(touch x);`id`|&*")
                           << QByteArray("argv:/$(touch x);%60id%60%7C&*");
    QTest::newRow("non-ASCII") << QStringLiteral("argv://host/ü€") << QByteArray("argv://host/\xc3\xbc\xe2\x82\xac");
    QTest::newRow("escapes") << QStringLiteral("argv:/%41%20%2F%25") << QByteArray("argv:/A %2F%25");
    QTest::newRow("query and fragment") << QStringLiteral("argv:x?q=a b#frag") << QByteArray("argv:x?q=a b#frag");
}

void TestQtVersions::handlerArgument()
{
    QFETCH(QString, dependency);
    QFETCH(QByteArray, argument);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString handlers = sandbox.path(QStringLiteral("handlers"));
    QVERIFY(QDir().mkpath(handlers));
    QVERIFY(writeFile(handlers + QStringLiteral("/argvhandler"),
        "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$(dirname \"$0\")/arguments\"\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    sandbox.setEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"), handlers);
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/pkg"),
        pluginObject(QStringLiteral("org.example.dependent")),
        { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { dependency } } });

    const ToolRun installed = sandbox.run({ QStringLiteral("-i"), source });
    QVERIFY2(installed.exitCode == 0, qPrintable(installed.err));
    QFile arguments(handlers + QStringLiteral("/arguments"));
    QVERIFY(arguments.open(QIODevice::ReadOnly));
    QCOMPARE(arguments.readAll(), argument + '\0');
}

// Metadata values as the library hands them out, through QJsonValue's and
// QVariant's conversions.
void TestQtVersions::jsonValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("text");

    QTest::newRow("string") << QByteArray("\"text\"") << QStringLiteral("text");
    QTest::newRow("integer") << QByteArray("3") << QStringLiteral("3");
    QTest::newRow("negative") << QByteArray("-7") << QStringLiteral("-7");
    QTest::newRow("negative zero") << QByteArray("-0") << QStringLiteral("0");
    QTest::newRow("fraction") << QByteArray("2.5") << QStringLiteral("2.5");
    QTest::newRow("integral fraction") << QByteArray("1.0") << QStringLiteral("1");
    QTest::newRow("exponent") << QByteArray("1e2") << QStringLiteral("100");
    QTest::newRow("large integer") << QByteArray("1000000000000000000") << QStringLiteral("1000000000000000000");
    QTest::newRow("above 64 bits") << QByteArray("1e21") << QStringLiteral("1e+21");
    QTest::newRow("true") << QByteArray("true") << QStringLiteral("true");
    QTest::newRow("null") << QByteArray("null") << QStringLiteral("fallback");
    QTest::newRow("array") << QByteArray("[1]") << QStringLiteral("fallback");
}

void TestQtVersions::jsonValues()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, text);

    const VPluginMetaData metaData = VPluginMetaData::fromJsonData(
        "{\"VPlugin\": {\"Id\": \"a\"}, \"X-Value\": " + json + '}', m_dir.filePath(QStringLiteral("a.json")));
    QVERIFY(metaData.isValid());
    QCOMPARE(metaData.value(QStringLiteral("X-Value"), QStringLiteral("fallback")), text);
}

void TestQtVersions::jsonListsAndTypes()
{
    const VPluginMetaData metaData = VPluginMetaData::fromJsonData(R"({
        "VPlugin": {"Id": "a", "ServiceTypes": "Lumen/Applet"},
        "X-List": ["a", 1, true, null, 2.5, ["x"], {"o": 1}],
        "X-Integer": 3, "X-Fraction": 2.5, "X-Bool": true, "X-Null": null, "X-Text": "t"
    })",
        m_dir.filePath(QStringLiteral("a.json")));
    QVERIFY(metaData.isValid());
    // Elements that are no scalars become empty strings rather than vanish.
    QCOMPARE(metaData.value(QStringLiteral("X-List"), QStringList()),
        (QStringList { QStringLiteral("a"), QStringLiteral("1"), QStringLiteral("true"), QString(),
            QStringLiteral("2.5"), QString(), QString() }));
    // A single service type given as a string is a list of one.
    QCOMPARE(metaData.serviceTypes(), QStringList { QStringLiteral("Lumen/Applet") });

    // A structure plug-in is made with the record as a variant map: integers
    // come as qlonglong, other numbers as double.
    const QVariantMap arguments = metaData.rawData().toVariantMap();
    QCOMPARE(arguments.value(QStringLiteral("X-Integer")).userType(), int(QMetaType::LongLong));
    QCOMPARE(arguments.value(QStringLiteral("X-Fraction")).userType(), int(QMetaType::Double));
    QCOMPARE(arguments.value(QStringLiteral("X-Bool")).userType(), int(QMetaType::Bool));
    QCOMPARE(arguments.value(QStringLiteral("X-Null")).userType(), int(QMetaType::Nullptr));
    QCOMPARE(arguments.value(QStringLiteral("X-Text")).userType(), int(QMetaType::QString));
    QCOMPARE(arguments.value(QStringLiteral("X-List")).userType(), int(QMetaType::QVariantList));
}

// QRegExp::exactMatch() matched the whole text; a QRegularExpression matches
// anywhere unless anchored, and "$" matches before a final newline. Every
// check of a name is anchored to the whole text.
void TestQtVersions::anchoredPatterns_data()
{
    QTest::addColumn<QString>("pluginId");
    QTest::addColumn<bool>("validId");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("validScheme");

    QTest::newRow("valid") << QStringLiteral("org.example.a") << true << QStringLiteral("probe") << true;
    QTest::newRow("final newline") << QStringLiteral("org.example.a\n") << false << QStringLiteral("probe\n") << false;
    QTest::newRow("valid part first") << QStringLiteral("org.example a") << false << QStringLiteral("pro be") << false;
    QTest::newRow("valid part last") << QStringLiteral("/org.example") << false << QStringLiteral("1probe") << false;
}

void TestQtVersions::anchoredPatterns()
{
    QFETCH(QString, pluginId);
    QFETCH(bool, validId);
    QFETCH(QString, scheme);
    QFETCH(bool, validScheme);

    QCOMPARE(Trove::isValidPluginId(pluginId), validId);
    const QString handlers = m_dir.filePath(QStringLiteral("schemes"));
    QVERIFY(QDir().mkpath(handlers));
    // A handler exists under every name asked for, so that only the check of
    // the scheme can refuse it.
    QVERIFY(writeFile(handlers + QLatin1Char('/') + scheme + QStringLiteral("handler"), "#!/bin/sh\n",
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("TROVE_DEP_RESOLVERS_PATH", QFile::encodeName(handlers));
    QCOMPARE(!Trove::resolveHandler(scheme).isEmpty(), validScheme);
    qunsetenv("TROVE_DEP_RESOLVERS_PATH");
}

// What peers on the session bus rely on: a broadcast signal of one string.
void TestQtVersions::busSignal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "the test runs on a private session bus of its own");
    QVERIFY(bus.connect(QString(), QString(), QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove"),
        QStringLiteral("packageInstalled"), this, SLOT(onSignal(QDBusMessage))));

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString source = writePackage(sandbox.workDir() + QStringLiteral("/pkg"),
        pluginObject(QStringLiteral("org.example.announced")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), source }).exitCode, 0);

    QTRY_COMPARE_WITH_TIMEOUT(m_signals.size(), 1, 10000);
    const QDBusMessage message = m_signals.first();
    QCOMPARE(message.type(), QDBusMessage::SignalMessage);
    QCOMPARE(message.path(), QStringLiteral("/Trove/Trove/Generic"));
    QCOMPARE(message.interface(), QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove"));
    QCOMPARE(message.member(), QStringLiteral("packageInstalled"));
    QCOMPARE(message.signature(), QStringLiteral("s"));
    QCOMPARE(message.arguments(), QVariantList { QStringLiteral("org.example.announced") });
}

QTEST_GUILESS_MAIN(TestQtVersions)

#include "tst_qtversions.moc"

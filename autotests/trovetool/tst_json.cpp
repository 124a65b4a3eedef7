// trovetool's JSON documents: the listing, the description of one package and
// the package types, read back as JSON and compared whole.

#include "tooltest.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace
{
// A name that a terminal would obey, held exactly and escaped in JSON.
const QString s_hostileName = QStringLiteral("Clock\x1b]0;owned\x07 \x1b[2J\x7f\u009b31m\r");

// One document on one line, the whole of standard output.
QJsonObject document(const ToolRun &run, QString *problem)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        *problem = error.errorString() + QStringLiteral(": ") + run.out;
    else if (!run.out.endsWith(QLatin1Char('\n')) || run.out.count(QLatin1Char('\n')) != 1)
        *problem = QStringLiteral("not one line: ") + run.out;
    else if (!parsed.isObject())
        *problem = QStringLiteral("not an object");
    return parsed.object();
}

// Installed packages: a full one, one that lacks most values, one of another
// type, and one in a root of its own.
void installPackages(ToolSandbox &sandbox)
{
    QJsonObject full = pluginObject(QStringLiteral("org.example.full"), QStringLiteral("2.1"));
    full.insert(QStringLiteral("Name"), s_hostileName);
    full.insert(QStringLiteral("Description"),
        QStringLiteral("Zeigt die \u00dchr \U0001f570 a\xd800"
                       "b"));
    full.insert(QStringLiteral("Name[de]"), QStringLiteral("Uhr"));
    full.insert(QStringLiteral("License"), QStringLiteral("GPL-2.0+"));
    full.insert(QStringLiteral("Website"), QStringLiteral("https://example.org/clock"));
    full.insert(QStringLiteral("Authors"),
        QJsonArray { author(QStringLiteral("Ada Lindqvist"), QStringLiteral("ada@example.org")),
            QJsonObject { { QStringLiteral("Name"), QStringLiteral("Bo Tanaka") } } });
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.full"), full,
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/Bare"),
        QJsonObject { { QStringLiteral("Id"), QStringLiteral("Bare") } });
    writePackage(
        sandbox.dataHome() + QStringLiteral("/trove/genericqml/qml.one"), pluginObject(QStringLiteral("qml.one")));
    writePackage(sandbox.dataHome() + QStringLiteral("/test/addons/addon.one"),
        pluginObject(QStringLiteral("addon.one")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") } });
    writePackage(sandbox.path(QStringLiteral("root/elsewhere")), pluginObject(QStringLiteral("elsewhere")));
}

QJsonObject fullEntry()
{
    return QJsonObject { { QStringLiteral("id"), QStringLiteral("org.example.full") },
        { QStringLiteral("version"), QStringLiteral("2.1") }, { QStringLiteral("name"), s_hostileName },
        { QStringLiteral("path"), QStringLiteral("@DATA@/trove/packages/org.example.full") },
        { QStringLiteral("types"), QJsonArray { QStringLiteral("Trove/Generic") } } };
}

QJsonObject bareEntry()
{
    return QJsonObject { { QStringLiteral("id"), QStringLiteral("Bare") }, { QStringLiteral("version"), QJsonValue() },
        { QStringLiteral("name"), QJsonValue() },
        { QStringLiteral("path"), QStringLiteral("@DATA@/trove/packages/Bare") },
        { QStringLiteral("types"), QJsonArray() } };
}

QJsonObject simpleEntry(const QString &id, const QString &directory, const QStringList &types = QStringList())
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("name"), QStringLiteral("Package ") + id }, { QStringLiteral("path"), directory },
        { QStringLiteral("types"), QJsonArray::fromStringList(types) } };
}

QJsonObject withRoot(QJsonObject entry, const QString &type, const QString &root)
{
    entry.insert(QStringLiteral("type"), type);
    entry.insert(QStringLiteral("root"), root);
    return entry;
}

QJsonObject listed(const QString &type, const QString &root)
{
    return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("root"), root } };
}

// The paths in a document, expanded for the sandbox.
QJsonValue expanded(const ToolSandbox &sandbox, const QJsonValue &value)
{
    if (value.isString())
        return sandbox.expand(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(expanded(sandbox, item));
        return array;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = expanded(sandbox, it.value());
        return object;
    }
    return value;
}
} // namespace

class TestJson : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documents_data();
    void documents();
    void escapesEveryControlCharacter();
    void failures_data();
    void failures();
    void hash();
};

void TestJson::documents_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    const QString data = QStringLiteral("@DATA@");
    const auto at = [&data](const char *relative) { return data + QLatin1String(relative); };
    const QString genericType = QStringLiteral("Trove/Generic");
    const QString genericRoot = at("/trove/packages");
    // Sorted by id with case, as the text listing is; one shape with and
    // without --all-types, every path without a final slash.
    QTest::newRow("list") << QStringList { QStringLiteral("--list"), QStringLiteral("--json") }
                          << QJsonObject { { QStringLiteral("packages"),
                                               QJsonArray { withRoot(bareEntry(), genericType, genericRoot),
                                                   withRoot(fullEntry(), genericType, genericRoot) } },
                                 { QStringLiteral("roots"), QJsonArray { listed(genericType, genericRoot) } } };
    QTest::newRow("list, package root")
        << QStringList { QStringLiteral("-l"), QStringLiteral("--json"), QStringLiteral("-p"),
               QStringLiteral("@ROOT@/root/") }
        << QJsonObject { { QStringLiteral("packages"),
                             QJsonArray { withRoot(
                                 simpleEntry(QStringLiteral("elsewhere"), QStringLiteral("@ROOT@/root/elsewhere")),
                                 genericType, QStringLiteral("@ROOT@/root")) } },
               { QStringLiteral("roots"), QJsonArray { listed(genericType, QStringLiteral("@ROOT@/root")) } } };
    QTest::newRow("list, empty root")
        << QStringList { QStringLiteral("-l"), QStringLiteral("--json"), QStringLiteral("-p"),
               QStringLiteral("@ROOT@/nothing") }
        << QJsonObject { { QStringLiteral("packages"), QJsonArray() },
               { QStringLiteral("roots"), QJsonArray { listed(genericType, QStringLiteral("@ROOT@/nothing")) } } };
    // Each type in its own root; the type without a root is left out.
    QTest::newRow("list, all types")
        << QStringList { QStringLiteral("--list"), QStringLiteral("--all-types"), QStringLiteral("--json") }
        << QJsonObject { { QStringLiteral("packages"),
                             QJsonArray { withRoot(bareEntry(), genericType, genericRoot),
                                 withRoot(fullEntry(), genericType, genericRoot),
                                 withRoot(simpleEntry(QStringLiteral("qml.one"), at("/trove/genericqml/qml.one")),
                                     QStringLiteral("Trove/GenericQML"), at("/trove/genericqml")),
                                 withRoot(simpleEntry(QStringLiteral("addon.one"), at("/test/addons/addon.one"),
                                              { QStringLiteral("Test/Addon") }),
                                     QStringLiteral("Test/Addon"), at("/test/addons")) } },
               { QStringLiteral("roots"),
                   QJsonArray { listed(genericType, genericRoot),
                       listed(QStringLiteral("Trove/GenericQML"), at("/trove/genericqml")),
                       listed(QStringLiteral("Test/Addon"), at("/test/addons")) } } };
    // One root for every type: each directory once, with the first type that finds it.
    QTest::newRow("list, all types in one root")
        << QStringList { QStringLiteral("--list"), QStringLiteral("--all-types"), QStringLiteral("--json"),
               QStringLiteral("-p"), QStringLiteral("@ROOT@/root") }
        << QJsonObject { { QStringLiteral("packages"),
                             QJsonArray { withRoot(
                                 simpleEntry(QStringLiteral("elsewhere"), QStringLiteral("@ROOT@/root/elsewhere")),
                                 genericType, QStringLiteral("@ROOT@/root")) } },
               { QStringLiteral("roots"),
                   QJsonArray { listed(genericType, QStringLiteral("@ROOT@/root")),
                       listed(QStringLiteral("Trove/GenericQML"), QStringLiteral("@ROOT@/root")),
                       listed(QStringLiteral("Test/Addon"), QStringLiteral("@ROOT@/root")),
                       listed(QStringLiteral("Test/Rootless"), QStringLiteral("@ROOT@/root")) } } };

    QJsonObject shown = fullEntry();
    shown.insert(QStringLiteral("description"),
        QStringLiteral("Zeigt die \u00dchr \U0001f570 a\xd800"
                       "b"));
    shown.insert(QStringLiteral("license"), QStringLiteral("GPL-2.0+"));
    shown.insert(QStringLiteral("website"), QStringLiteral("https://example.org/clock"));
    shown.insert(QStringLiteral("authors"),
        QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("Ada Lindqvist") },
                         { QStringLiteral("email"), QStringLiteral("ada@example.org") } },
            QJsonObject {
                { QStringLiteral("name"), QStringLiteral("Bo Tanaka") }, { QStringLiteral("email"), QJsonValue() } } });
    shown.insert(QStringLiteral("installed"), QJsonValue());
    QTest::newRow("show") << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.full"),
        QStringLiteral("--json") }
                          << shown;
    QJsonObject bare = bareEntry();
    for (const char *key : { "description", "license", "website", "installed" })
        bare.insert(QLatin1String(key), QJsonValue());
    bare.insert(QStringLiteral("authors"), QJsonArray());
    QTest::newRow("show, metadata that lacks most values")
        << QStringList { QStringLiteral("-s"), QStringLiteral("Bare"), QStringLiteral("--json") } << bare;

    const QJsonObject generic { { QStringLiteral("type"), QStringLiteral("Trove/Generic") },
        { QStringLiteral("root"), QStringLiteral("trove/packages/") },
        { QStringLiteral("source"), QStringLiteral("builtin") } };
    const QJsonObject qml { { QStringLiteral("type"), QStringLiteral("Trove/GenericQML") },
        { QStringLiteral("root"), QStringLiteral("trove/genericqml/") },
        { QStringLiteral("source"), QStringLiteral("builtin") } };
    const QString plugins = QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH "/trove/packagestructure/");
    QTest::newRow("types") << QStringList { QStringLiteral("--list-types"), QStringLiteral("--json") }
                           << QJsonObject { { QStringLiteral("types"),
                                  QJsonArray { generic, qml,
                                      QJsonObject { { QStringLiteral("type"), QStringLiteral("Test/Addon") },
                                          { QStringLiteral("root"), QStringLiteral("test/addons/") },
                                          { QStringLiteral("source"), plugins + QStringLiteral("addonstructure.so") } },
                                      QJsonObject { { QStringLiteral("type"), QStringLiteral("Test/Rootless") },
                                          { QStringLiteral("root"), QJsonValue() },
                                          { QStringLiteral("source"),
                                              plugins + QStringLiteral("rootlessstructure.so") } } } } };
}

void TestJson::documents()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, expected);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    installPackages(sandbox);

    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QString problem;
    QJsonObject actual = document(run, &problem);
    QCOMPARE(problem, QString());
    // What --show finds on the disk: the bytes of the files, and when the
    // file system says the directory was made.
    QJsonObject wanted = expanded(sandbox, expected).toObject();
    if (actual.contains(QStringLiteral("size"))) {
        const QString directory = actual.value(QStringLiteral("path")).toString();
        QCOMPARE(actual.take(QStringLiteral("size")).toDouble(), double(filesSize(directory)));
        const QDateTime born = QFileInfo(directory).birthTime();
        if (born.isValid()) {
            QCOMPARE(actual.take(QStringLiteral("installed")).toString(), born.toUTC().toString(Qt::ISODate));
            wanted.remove(QStringLiteral("installed"));
        }
    }
    QCOMPARE(actual, wanted);
}

// A terminal that shows the document sees none of them: JSON's own escapes
// stand for every C0 and C1 control and for DEL.
void TestJson::escapesEveryControlCharacter()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    for (char16_t c = 0x7f; c <= 0x9f; ++c)
        controls.append(QChar(c));
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.controls"));
    plugin.insert(QStringLiteral("Name"), controls);
    writePackage(sandbox.workDir() + QStringLiteral("/package"), plugin);

    const ToolRun run = sandbox.run({ QStringLiteral("--show"), QStringLiteral("package"), QStringLiteral("--json") });
    QCOMPARE(run.exitCode, 0);
    QString problem;
    QCOMPARE(document(run, &problem).value(QStringLiteral("name")).toString(), controls);
    QCOMPARE(problem, QString());
    const QString line = run.out.chopped(1);
    for (const QChar c : line)
        QVERIFY2(c >= QLatin1Char(' ') && (c < QChar(0x7f) || c > QChar(0x9f)), qPrintable(run.out));
    QVERIFY(line.contains(QLatin1String("\\u001b")) && line.contains(QLatin1String("\\u009b")));
}

// With --json a failure is one object on standard error: the status, the
// library's error code where it gave one, and the message of the text output.
void TestJson::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    const auto failure = [](int status, const QJsonValue &code, const QString &message) {
        return QJsonObject { { QStringLiteral("status"), status }, { QStringLiteral("code"), code },
            { QStringLiteral("message"), message } };
    };
    const QString conflict
        = QStringLiteral("The packageroot and global options conflict with each other, please select only one.");
    QTest::newRow("show, not installed") << QStringList {
        QStringLiteral("--show"), QStringLiteral("org.example.nothing"), QStringLiteral("--json")
    } << failure(3, QJsonValue(), QStringLiteral("Error: Can't find plugin metadata: org.example.nothing"));
    QTest::newRow("list, conflicting roots") << QStringList { QStringLiteral("--list"), QStringLiteral("--json"),
        QStringLiteral("-p"), QStringLiteral("/x"), QStringLiteral("-g") }
                                             << failure(7, QJsonValue(), conflict);
    QTest::newRow("list all types, conflicting roots") << QStringList { QStringLiteral("--list"),
        QStringLiteral("--all-types"), QStringLiteral("--json"), QStringLiteral("-p"), QStringLiteral("/x"),
        QStringLiteral("-g") } << failure(7, QJsonValue(), conflict);
    QTest::newRow("hash, nothing there") << QStringList {
        QStringLiteral("--hash"), QStringLiteral("missing"), QStringLiteral("--json")
    } << failure(9, QJsonValue(), QStringLiteral("Failed to generate a Package hash for missing"));
    // The library's code of a failed job.
    QTest::newRow("install, nothing there")
        << QStringList { QStringLiteral("-i"), QStringLiteral("/nonexistent"), QStringLiteral("--json") }
        << failure(4, 102, QStringLiteral("Error: Installation of /nonexistent failed: No such file: /nonexistent"));
    QTest::newRow("unknown option")
        << QStringList { QStringLiteral("--json"), QStringLiteral("--frobnicate") }
        << failure(11, QJsonValue(),
               QStringLiteral("Error: Unknown option 'frobnicate'. Run trovetool --help for the options."));
}

void TestJson::failures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, expected);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const ToolRun run = sandbox.run(arguments);
    QCOMPARE(run.out, QString());
    QString problem;
    const QJsonObject actual = document(ToolRun { run.err, QString(), run.exitCode, run.crashed }, &problem);
    QCOMPARE(problem, QString());
    QCOMPARE(actual, expected);
    QCOMPARE(run.exitCode, expected.value(QStringLiteral("status")).toInt());
}

void TestJson::hash()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString package = writePackage(
        sandbox.workDir() + QStringLiteral("/package"), pluginObject(QStringLiteral("org.example.hashed")));
    const ToolRun text = sandbox.run({ QStringLiteral("--hash"), QStringLiteral("package") });
    const QString digest = text.out.section(QLatin1Char('\''), 1, 1);
    QCOMPARE(digest.size(), 40);

    const ToolRun run = sandbox.run({ QStringLiteral("--hash"), QStringLiteral("package"), QStringLiteral("--json") });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QString problem;
    QCOMPARE(document(run, &problem),
        QJsonObject({ { QStringLiteral("algorithm"), QStringLiteral("sha1") }, { QStringLiteral("digest"), digest },
            { QStringLiteral("path"), package } }));
    QCOMPARE(problem, QString());
}

QTEST_GUILESS_MAIN(TestJson)

#include "tst_json.moc"

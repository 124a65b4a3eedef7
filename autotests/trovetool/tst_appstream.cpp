// trovetool's AppStream metainfo output, read back as XML element by element.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

namespace
{
// QXmlStreamReader does not report the declaration as an element, so elements() cannot show
// whether it is there; the tests compare it as text at the start of the output.
const char s_declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// One line per element: "name attribute=value ...: text"; the enclosing
// component comes first, without text. Empty with a failure message when the
// document is not well-formed or holds anything but one component of plain
// elements.
QStringList elements(const QString &document, QString *problem)
{
    // The caller must pass an empty string in *problem, because the return at the end gives the
    // lines only while it is still empty.
    QXmlStreamReader reader(document);
    QStringList lines;
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("component")) {
        *problem = QStringLiteral("no component element");
        return {};
    }
    // Attributes keep their document order and their prefix: <name xml:lang="de"> becomes "name
    // xml:lang=de". The reader has to stand on a start tag when this is called.
    const auto describe = [&reader] {
        QString line = reader.name().toString();
        for (const QXmlStreamAttribute &attribute : reader.attributes())
            line += QLatin1Char(' ') + attribute.qualifiedName().toString() + QLatin1Char('=')
                + attribute.value().toString();
        return line;
    };
    lines.append(describe());
    // Ends at the end tag of the component, or at the first error, which the check after the loop
    // picks up.
    while (reader.readNextStartElement()) {
        const QString line = describe();
        // readElementText() moves the reader on to the end tag, so the name and attributes had to
        // be taken before. It raises an error on a child element, which is how nested elements are
        // refused. Entities are resolved in the text: "&lt;und&gt;" in the document is "<und>" in
        // the line.
        lines.append(line + QStringLiteral(": ") + reader.readElementText());
    }
    // One read past the end tag of the component must reach the end of the document. A comment
    // there, for one, leaves atEnd() false and counts as a problem.
    reader.readNext();
    if (reader.hasError() || !reader.atEnd())
        *problem = reader.hasError() ? reader.errorString() : QStringLiteral("content after the component");
    // Lines gathered before an error are dropped, so that half a document cannot pass for a short
    // one.
    return problem->isEmpty() ? lines : QStringList();
}

// TROVE_DONATION_URL has to hold a %1, where the identifier goes. Taking the address from the
// macro keeps the expected text in step with the build's setting.
QString donationUrl(const QString &pluginId)
{
    return QStringLiteral(TROVE_DONATION_URL).arg(pluginId);
}
} // namespace

// QtTest runs each slot once for every row that the slot of the same name with _data adds, or once
// if there is none. Each test makes its own ToolSandbox, so no installed package, output file or
// changed variable passes from one row to the next.
class TestAppstream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void document_data();
    void document();
    void desktopMetadata();
    void parentAppOfStructureIsDeprecated();
    void outputFile_data();
    void outputFile();
    void missingDescriptionLeavesOutputFileEmpty();
    void hostileStrings_data();
    void hostileStrings();
    void unwritableOutput_data();
    void unwritableOutput();
    void examplesValidate_data();
    void examplesValidate();
};

void TestAppstream::document_data()
{
    QTest::addColumn<QJsonObject>("plugin");
    QTest::addColumn<QJsonObject>("topLevel");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("expected");

    // The prefix decides about the donation link: this identifier has it and expects a url element
    // of that type, while org.example.plain below expects none.
    const QString prefixedId = QStringLiteral(TROVE_APPSTREAM_ID_PREFIX) + QStringLiteral("test.clock");
    // The values are chosen for what the tool changes in them. One full stop at the end goes, so
    // "Clock." gives "Clock", but the one inside "Shows the time. Tells the date." stays.
    // "GPL-2.0+" becomes "GPL-2.0-or-later", the author without an address is written as "Bo
    // Tanaka <>", and GenericName[fr] counts as a French name although there is no plain
    // GenericName.
    const QJsonObject full {
        { QStringLiteral("Id"), prefixedId },
        { QStringLiteral("Name"), QStringLiteral("Clock.") },
        { QStringLiteral("Name[de]"), QStringLiteral("Uhr.") },
        { QStringLiteral("GenericName[fr]"), QStringLiteral("Horloge") },
        { QStringLiteral("Description"), QStringLiteral("Shows the time. Tells the date.") },
        { QStringLiteral("Description[de]"), QStringLiteral("Zeigt die Zeit <und> & das Datum.") },
        { QStringLiteral("Authors"),
            QJsonArray { author(QStringLiteral("Ada Lindqvist"), QStringLiteral("ada@example.org")),
                author(QStringLiteral("Bo Tanaka"), QString()) } },
        { QStringLiteral("Website"), QStringLiteral("https://example.org/clock") },
        { QStringLiteral("Icon"), QStringLiteral("clock") },
        { QStringLiteral("License"), QStringLiteral("GPL-2.0+") },
    };
    // Translations follow the key order of the metadata object, so the key
    // GenericName[fr] comes before Name[de].
    QTest::newRow("translations, two authors, parent app")
        << full << QJsonObject { { QStringLiteral("X-Velmor-ParentApp"), QStringLiteral("org.example.host") } } << false
        << QStringList { QStringLiteral("component type=addon"), QStringLiteral("id: ") + prefixedId,
               QStringLiteral("extends: org.example.host"), QStringLiteral("name: Clock"),
               QStringLiteral("name xml:lang=fr: Horloge"), QStringLiteral("name xml:lang=de: Uhr"),
               QStringLiteral("summary: Shows the time. Tells the date"),
               QStringLiteral("summary xml:lang=de: Zeigt die Zeit <und> & das Datum"),
               QStringLiteral("url type=homepage: https://example.org/clock"),
               QStringLiteral("url type=donation: ") + donationUrl(prefixedId),
               QStringLiteral("developer_name: Ada Lindqvist <ada@example.org>, Bo Tanaka <>"),
               QStringLiteral("icon type=stock: clock"), QStringLiteral("project_license: GPL-2.0-or-later"),
               QStringLiteral("metadata_license: CC0-1.0") };

    // Without website, icon, authors and parent app, their elements and the type attribute are
    // missing altogether. The licence is different: project_license is expected even when it has
    // no text.
    const QJsonObject plain = pluginObject(QStringLiteral("org.example.plain"));
    const QStringList plainElements { QStringLiteral("component"), QStringLiteral("id: org.example.plain"),
        QStringLiteral("name: Package org.example.plain"), QStringLiteral("summary: A package for the tests"),
        QStringLiteral("project_license: "), QStringLiteral("metadata_license: CC0-1.0") };
    QTest::newRow("no optional fields, id outside the prefix") << plain << QJsonObject() << false << plainElements;
    // The same package gives the same document whether it is named by directory or by identifier;
    // document() chooses the place and the argument from this flag.
    QTest::newRow("installed id") << plain << QJsonObject() << true << plainElements;

    // Name[de] stays in the metadata, yet no name element of any language is expected: the
    // translated names depend on an untranslated one being there.
    QJsonObject unnamed = plain;
    unnamed.remove(QStringLiteral("Name"));
    unnamed.insert(QStringLiteral("Name[de]"), QStringLiteral("Ohne Namen"));
    QTest::newRow("no name, no translated names either")
        << unnamed << QJsonObject() << false
        << QStringList { QStringLiteral("component"), QStringLiteral("id: org.example.plain"),
               QStringLiteral("summary: A package for the tests"), QStringLiteral("project_license: "),
               QStringLiteral("metadata_license: CC0-1.0") };

    // The package itself names no parent application here. The extends line, and with it
    // type=addon, has to come from the metadata of the plug-in for Test/Addon.
    const QStringList addon { QStringLiteral("component type=addon"), QStringLiteral("id: org.example.plain"),
        QStringLiteral("extends: org.example.host"), QStringLiteral("name: Package org.example.plain"),
        QStringLiteral("summary: A package for the tests"), QStringLiteral("project_license: "),
        QStringLiteral("metadata_license: CC0-1.0") };
    QTest::newRow("parent app of the structure plug-in")
        << plain << QJsonObject { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") } } << false
        << addon;
    QStringList ownParent = addon;
    // Index 2 is the extends line, after the component and the id. It has to follow any change to
    // the order of the addon list.
    ownParent[2] = QStringLiteral("extends: org.example.other");
    QTest::newRow("own parent app wins")
        << plain
        << QJsonObject { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") },
               { QStringLiteral("X-Velmor-ParentApp"), QStringLiteral("org.example.other") } }
        << false << ownParent;
}

void TestAppstream::document()
{
    QFETCH(QJsonObject, plugin);
    QFETCH(QJsonObject, topLevel);
    QFETCH(bool, installed);
    QFETCH(QStringList, expected);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Needed for the rows whose TroveStructure is Test/Addon; the sandbox starts with a plug-in
    // path that leads to an empty directory.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    const QString id = plugin.value(QStringLiteral("Id")).toString();
    // An installed package lies in trove/packages below the user data directory, in a directory
    // named by its identifier. The run below then gets only "org.example.plain", which is no path
    // in the work directory, so the tool has to find the package by its identifier. Other rows
    // pass the relative path "package".
    const QString directory = installed ? sandbox.dataHome() + QStringLiteral("/trove/packages/") + id
                                        : sandbox.workDir() + QStringLiteral("/package");
    writePackage(directory, plugin, topLevel);

    const ToolRun run
        = sandbox.run({ QStringLiteral("--appstream-metainfo"), installed ? id : QStringLiteral("package") });
    // Standard error must be empty, so a warning fails the row even when the document itself is
    // right.
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(QLatin1String(s_declaration)), qPrintable(run.out));
    QString problem;
    QCOMPARE(elements(run.out, &problem), expected);
    QCOMPARE(problem, QString());
}

// The same output from a package that has a metadata.desktop and no metadata.json, named by its
// absolute path.
void TestAppstream::desktopMetadata()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const QString directory = sandbox.workDir() + QStringLiteral("/desk");
    QVERIFY(QDir().mkpath(directory));
    QFile desktopFile(directory + QStringLiteral("/metadata.desktop"));
    QVERIFY(desktopFile.open(QIODevice::WriteOnly));
    desktopFile.write("[Desktop Entry]\n"
                      "Name=Desk\n"
                      "Name[de]=Tisch\n"
                      "Comment=A package described by a desktop file.\n"
                      "Comment[de]=Ein Paket.\n"
                      "Icon=desk\n"
                      "X-VPlugin-Id=org.example.desk\n"
                      "X-VPlugin-Author=Ada Lindqvist;Bo Tanaka\n"
                      "X-VPlugin-Email=ada@example.org;bo@example.org\n"
                      "X-VPlugin-License=MIT\n"
                      "X-Velmor-ParentApp=org.example.host\n");
    // Closing writes out the buffered text, which the tool, a separate process, could not see
    // otherwise.
    desktopFile.close();

    const ToolRun run = sandbox.run({ QStringLiteral("--appstream-metainfo"), directory });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QString problem;
    QCOMPARE(elements(run.out, &problem),
        (QStringList { QStringLiteral("component type=addon"), QStringLiteral("id: org.example.desk"),
            QStringLiteral("extends: org.example.host"), QStringLiteral("name: Desk"),
            QStringLiteral("name xml:lang=de: Tisch"), QStringLiteral("summary: A package described by a desktop file"),
            QStringLiteral("summary xml:lang=de: Ein Paket"),
            QStringLiteral("developer_name: Ada Lindqvist <ada@example.org>, Bo Tanaka <bo@example.org>"),
            QStringLiteral("icon type=stock: desk"), QStringLiteral("project_license: MIT"),
            QStringLiteral("metadata_license: CC0-1.0") }));
    QCOMPARE(problem, QString());
}

void TestAppstream::parentAppOfStructureIsDeprecated()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    // The sandbox turns the whole category off. Of the rules that match, the last one counts, so
    // the debug rule must follow the general one to bring debug messages back.
    sandbox.setEnvironment(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("trove=false;trove.debug=true"));
    const QString deprecation = QStringLiteral(
        "Implicitly specifying X-Velmor-ParentApp by it's parent structure is deprecated and willbe removed in VF6. "
        "Either the value should be explicitly set or the default will be used\n");

    writePackage(sandbox.workDir() + QStringLiteral("/implicit"), pluginObject(QStringLiteral("org.example.implicit")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") } });
    // The counterpart uses the same structure and differs in naming its parent itself, so a
    // message in its run could not be put down to the plug-in alone.
    writePackage(sandbox.workDir() + QStringLiteral("/explicit"), pluginObject(QStringLiteral("org.example.explicit")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") },
            { QStringLiteral("X-Velmor-ParentApp"), QStringLiteral("org.example.host") } });

    const ToolRun implicit = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("implicit") });
    // Debug output may hold other lines, so the message is looked for as one whole line. Splitting
    // removes the line ends, hence chopped(1), which takes the "\n" off the expected text. The
    // match relies on the sandbox's message pattern, which adds nothing before the message.
    QVERIFY2(implicit.err.split(QLatin1Char('\n')).contains(deprecation.chopped(1)), qPrintable(implicit.err));
    QCOMPARE(implicit.exitCode, 0);

    const ToolRun explicitParent = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("explicit") });
    // One word is enough here: the message must not appear in any form, whatever else the debug
    // log says.
    QVERIFY2(!explicitParent.err.contains(QLatin1String("Implicitly")), qPrintable(explicitParent.err));
    QCOMPARE(explicitParent.exitCode, 0);
}

void TestAppstream::outputFile_data()
{
    QTest::addColumn<bool>("asUrl");
    QTest::addColumn<bool>("replacesFile");

    QTest::newRow("absolute path") << false << false;
    QTest::newRow("file URL") << true << false;
    QTest::newRow("existing file is replaced") << false << true;
}

void TestAppstream::outputFile()
{
    QFETCH(bool, asUrl);
    QFETCH(bool, replacesFile);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/package"), pluginObject(QStringLiteral("org.example.plain")));
    // The document as written to standard output is the measure for the file: both ways must give
    // the same text, so this test need not know the elements.
    const QString reference = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("package") }).out;
    QVERIFY(reference.startsWith(QLatin1String(s_declaration)));

    const QString outputPath = sandbox.path(QStringLiteral("org.example.plain.metainfo.xml"));
    QFile output(outputPath);
    if (replacesFile) {
        QVERIFY(output.open(QIODevice::WriteOnly));
        // Far longer than the document. If the tool wrote over the file without truncating it, a
        // tail of x would remain and the comparison at the end would fail.
        output.write(QByteArray(8192, 'x'));
        output.close();
    }

    const QString target = asUrl ? QUrl::fromLocalFile(outputPath).toString() : outputPath;
    const ToolRun run = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("package"),
        QStringLiteral("--appstream-metainfo-output"), target });
    // With an output file, nothing of the document may go to standard output as well.
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The object was closed above, or never opened, so it can be opened again for reading. This
    // fails if the tool made no file at that path.
    QVERIFY(output.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(output.readAll()), reference);
}

// A summary is mandatory, so the tool has to refuse the package. It ends with 10, which sets this
// apart from the 1 of a failed write in unwritableOutput().
void TestAppstream::missingDescriptionLeavesOutputFileEmpty()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.undescribed"));
    plugin.remove(QStringLiteral("Description"));
    writePackage(sandbox.workDir() + QStringLiteral("/package"), plugin);
    const QString outputPath = sandbox.path(QStringLiteral("out.xml"));

    const ToolRun run = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("package"),
        QStringLiteral("--appstream-metainfo-output"), outputPath });
    QCOMPARE(run.out, QString());
    // The package was named by the relative path "package", but the message is expected to give
    // the full path of its metadata.json.
    QCOMPARE(run.err,
        QStringLiteral("Error: description missing, will result in broken appdata field as <summary/> "
                       "is mandatory at %1/package/metadata.json\n")
            .arg(sandbox.workDir()));
    QCOMPARE(run.exitCode, 10);
    // The output file is expected to exist even though the run failed, with no part of a document
    // in it.
    QVERIFY(QFileInfo::exists(outputPath));
    QCOMPARE(QFileInfo(outputPath).size(), 0);
}

// Characters that XML 1.0 cannot hold are left out of every element and
// attribute; the rest, C1 controls and characters beyond the BMP included, stay.
void TestAppstream::hostileStrings_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("element");

    // The literal is in two pieces because \x takes in every hexadecimal digit that follows: in
    // "\xd800b" the b would become part of the number.
    QTest::newRow("lone high surrogate") << QStringLiteral("Description")
                                         << QStringLiteral("a\xd800"
                                                           "b")
                                         << QStringLiteral("summary: ab");
    QTest::newRow("lone low surrogate at the end")
        << QStringLiteral("Description") << QStringLiteral("ab\xdc00") << QStringLiteral("summary: ab");
    QTest::newRow("surrogates in the wrong order") << QStringLiteral("Description")
                                                   << QStringLiteral("a\xdc00\xd800"
                                                                     "b")
                                                   << QStringLiteral("summary: ab");
    // U+1F570 is stored in a QString as two surrogates. In the right order they form a valid
    // character, so a filter that drops each surrogate by itself would fail this row.
    QTest::newRow("pair beyond the BMP") << QStringLiteral("Description") << QStringLiteral("clock \U0001f570")
                                         << QStringLiteral("summary: clock \U0001f570");
    // Four controls go: 01, 1b, 0b and 0c. Of the terminal sequence only the escape character is
    // removed, so its printable rest "[31m" stays in the name, as do 7f and U+0085, which XML 1.0
    // allows.
    QTest::newRow("C0 controls") << QStringLiteral("Name") << QStringLiteral("\x01Red\x1b[31m\x0b\x0c\x7f\u0085")
                                 << QStringLiteral("name: Red[31m\x7f\u0085");
    QTest::newRow("tab and line feed stay")
        << QStringLiteral("Name") << QStringLiteral("a\tb\nc") << QStringLiteral("name: a\tb\nc");
    QTest::newRow("non-characters") << QStringLiteral("Name") << QStringLiteral("a\ufffe\uffffb")
                                    << QStringLiteral("name: ab");
    // The language becomes the value of xml:lang, so this row covers attributes: 01 is dropped
    // from it and 7f stays. The key is split for the same reason as above, since "\x01e" would be
    // one number.
    QTest::newRow("translation key") << QStringLiteral("Name[d\x01"
                                                       "e\x7f]")
                                     << QStringLiteral("Uhr\x02") << QStringLiteral("name xml:lang=de\x7f: Uhr");
    QTest::newRow("identifier") << QStringLiteral("Id") << QStringLiteral("org.example.\x1bhostile")
                                << QStringLiteral("id: org.example.hostile");
    // QStringLiteral takes its length from the size of the literal, so the value really holds the
    // NUL and the 1f after "Ada".
    QTest::newRow("author") << QStringLiteral("Authors") << QStringLiteral("Ada\x00\x1f")
                            << QStringLiteral("developer_name: Ada <>");
}

void TestAppstream::hostileStrings()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, element);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.plain"));
    // Authors is a list of objects, so the value goes in as the name of a single author without an
    // address. The other keys take the string itself, which replaces the default of pluginObject()
    // where there is one.
    if (key == QLatin1String("Authors"))
        plugin.insert(key, QJsonArray { author(value, QString()) });
    else
        plugin.insert(key, value);
    writePackage(sandbox.workDir() + QStringLiteral("/package"), plugin);

    const ToolRun run = sandbox.run({ QStringLiteral("--appstream-metainfo"), QStringLiteral("package") });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QString problem;
    const QStringList lines = elements(run.out, &problem);
    // This comes first because a forbidden character that got through makes the reader fail, and
    // its error text says more than a missing line would.
    QCOMPARE(problem, QString());
    // Only the element of the row is looked for; the full list for ordinary values is the business
    // of document().
    QVERIFY2(lines.contains(element), qPrintable(lines.join(QLatin1Char('\n'))));
}

// A document that did not reach its file or standard output fails with 1, and
// leaves no half document behind.
void TestAppstream::unwritableOutput_data()
{
    QTest::addColumn<bool>("toFile");

    QTest::newRow("output file") << true;
    QTest::newRow("standard output") << false;
}

void TestAppstream::unwritableOutput()
{
    QFETCH(bool, toFile);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    writePackage(sandbox.workDir() + QStringLiteral("/package"), pluginObject(QStringLiteral("org.example.plain")));
    QStringList arguments { QStringLiteral("--appstream-metainfo"), QStringLiteral("package") };
    // /dev/full can be opened like a file, but every write to it fails with "No space left on
    // device". The failure thus comes while the document is written and not when its file is
    // opened.
    if (toFile)
        arguments << QStringLiteral("--appstream-metainfo-output") << QStringLiteral("/dev/full");

    const ToolRun run
        = toFile ? sandbox.run(arguments) : sandbox.runWithOutputTo(arguments, QStringLiteral("/dev/full"));
    // This says something only for the output file row: there the document must not turn up on
    // standard output instead. In the other row standard output goes to the device and nothing can
    // be read back.
    QCOMPARE(run.out, QString());
    // The reason after the colon is the system's text for the error, in English because the
    // sandbox sets the C.UTF-8 locale.
    QCOMPARE(run.err, QStringLiteral("Failed to write the AppStream document: No space left on device\n"));
    QCOMPARE(run.exitCode, 1);
}

// The sample packages give documents that the AppStream validator accepts.
void TestAppstream::examplesValidate_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("id");

    // The second column only names the output file, here org.example.hello.metainfo.xml; the test
    // does not compare it with the id in the document.
    QTest::newRow("generic package") << QStringLiteral("hello-generic") << QStringLiteral("org.example.hello");
    QTest::newRow("applet extending an application")
        << QStringLiteral("velmor-clock") << QStringLiteral("org.velmor.lumette.worldclock");
}

void TestAppstream::examplesValidate()
{
    QFETCH(QString, example);
    QFETCH(QString, id);

    // Looked up in the PATH of the test itself. A machine without the validator skips both rows
    // and does not fail them.
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is not installed");

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The examples are read with the plug-ins of the build, not with the test plug-ins that the
    // other tests use.
    sandbox.setPluginDirectories({ QStringLiteral(TROVE_BUILD_PLUGIN_DIR) });
    const QString outputPath = sandbox.path(id + QStringLiteral(".metainfo.xml"));
    const ToolRun run = sandbox.run({ QStringLiteral("--appstream-metainfo"),
        QStringLiteral(TROVE_EXAMPLES_DIR "/") + example, QStringLiteral("--appstream-metainfo-output"), outputPath });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QProcess validation;
    // Both channels go into one, so that the message of a failed check shows all that the
    // validator wrote, wherever it wrote it.
    validation.setProcessChannelMode(QProcess::MergedChannels);
    // With --no-net the validator does not try the web addresses in the document, so the result
    // does not depend on a connection. It runs in the environment of the test, not in that of the
    // sandbox.
    validation.start(validator, { QStringLiteral("validate"), QStringLiteral("--no-net"), outputPath });
    QVERIFY(validation.waitForFinished(60000));
    QVERIFY2(validation.exitCode() == 0, validation.readAll().constData());
}

// A QCoreApplication is enough, as the tests only start programs and read files; they run without
// a display.
QTEST_GUILESS_MAIN(TestAppstream)

#include "tst_appstream.moc"

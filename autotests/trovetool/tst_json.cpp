// trovetool's JSON documents: the listing, the description of one package and
// the package types, read back as JSON and compared whole.

#include "tooltest.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTest>

namespace
{
// A name that a terminal would obey, held exactly and escaped in JSON.
const QString s_hostileName = QStringLiteral("Clock\x1b]0;owned\x07 \x1b[2J\x7f\u009b31m\r");

// One document on one line, the whole of standard output.
QJsonObject document(const ToolRun &run, QString *problem)
{
    // The checks run from syntax to framing to shape, and the first that fails is reported.
    // problem is left untouched on success, so callers pass an empty string and compare it with an
    // empty string afterwards.
    QJsonParseError error;
    // The parser accepts white space around the document, so a missing final newline or an
    // indented layout would pass here. The newline count below is what catches them.
    const QJsonDocument parsed = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        *problem = error.errorString() + QStringLiteral(": ") + run.out;
    else if (!run.out.endsWith(QLatin1Char('\n')) || run.out.count(QLatin1Char('\n')) != 1)
        *problem = QStringLiteral("not one line: ") + run.out;
    else if (!parsed.isObject())
        *problem = QStringLiteral("not an object");
    // After a parse error or a non-object this is an empty object, so a caller has to look at
    // problem as well and not only at the values.
    return parsed.object();
}

// Installed packages: a full one, one that lacks most values, one of another
// type, and one in a root of its own.
void installPackages(ToolSandbox &sandbox)
{
    // The inserts below replace or add to what pluginObject() supplies. The values come back in
    // fullEntry() and in the "show" row of documents_data(), so a change here needs the same
    // change there.
    QJsonObject full = pluginObject(QStringLiteral("org.example.full"), QStringLiteral("2.1"));
    full.insert(QStringLiteral("Name"), s_hostileName);
    // The text holds a character outside the basic plane and, after it, a lone high surrogate. The
    // literal is split before "b" because a hexadecimal escape takes as many digits as follow, and
    // b is one of them.
    full.insert(QStringLiteral("Description"),
        QStringLiteral("Zeigt die \u00dchr \U0001f570 a\xd800"
                       "b"));
    // The expected entries carry the plain Name, so a document that picked this translated name
    // instead would fail the comparison.
    full.insert(QStringLiteral("Name[de]"), QStringLiteral("Uhr"));
    full.insert(QStringLiteral("License"), QStringLiteral("GPL-2.0+"));
    full.insert(QStringLiteral("Website"), QStringLiteral("https://example.org/clock"));
    // The second author has no e-mail address, which lets the "show" row check that the key then
    // appears with null and is not dropped.
    full.insert(QStringLiteral("Authors"),
        QJsonArray { author(QStringLiteral("Ada Lindqvist"), QStringLiteral("ada@example.org")),
            QJsonObject { { QStringLiteral("Name"), QStringLiteral("Bo Tanaka") } } });
    // The TroveStructure pair is what the entry's "types" array is expected to repeat. The
    // packages written without it are expected to have an empty array.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.full"), full,
        { { QStringLiteral("TroveStructure"), QStringLiteral("Trove/Generic") } });
    // With nothing but an Id, this package shows what stands in for absent values: null for the
    // single values and an empty array for the lists.
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/Bare"),
        QJsonObject { { QStringLiteral("Id"), QStringLiteral("Bare") } });
    // It names no structure of its own, so the listing can give it the type Trove/GenericQML only
    // from the root it lies in.
    writePackage(
        sandbox.dataHome() + QStringLiteral("/trove/genericqml/qml.one"), pluginObject(QStringLiteral("qml.one")));
    writePackage(sandbox.dataHome() + QStringLiteral("/test/addons/addon.one"),
        pluginObject(QStringLiteral("addon.one")),
        { { QStringLiteral("TroveStructure"), QStringLiteral("Test/Addon") } });
    // This one lies outside the data directory, so the rows without -p must not list it and the
    // rows with -p @ROOT@/root must list nothing else.
    writePackage(sandbox.path(QStringLiteral("root/elsewhere")), pluginObject(QStringLiteral("elsewhere")));
}

// The part that the list and show documents have in common for org.example.full. The path keeps
// its @DATA@ placeholder because the rows are built before a sandbox exists; expanded() fills it
// in later.
QJsonObject fullEntry()
{
    return QJsonObject { { QStringLiteral("id"), QStringLiteral("org.example.full") },
        { QStringLiteral("version"), QStringLiteral("2.1") }, { QStringLiteral("name"), s_hostileName },
        { QStringLiteral("path"), QStringLiteral("@DATA@/trove/packages/org.example.full") },
        { QStringLiteral("types"), QJsonArray { QStringLiteral("Trove/Generic") } } };
}

// A default QJsonValue is null, and a null member is not equal to a missing one. The comparison
// therefore demands that version and name are present in the document even though the package
// lacks them.
QJsonObject bareEntry()
{
    return QJsonObject { { QStringLiteral("id"), QStringLiteral("Bare") }, { QStringLiteral("version"), QJsonValue() },
        { QStringLiteral("name"), QJsonValue() },
        { QStringLiteral("path"), QStringLiteral("@DATA@/trove/packages/Bare") },
        { QStringLiteral("types"), QJsonArray() } };
}

// Matches a package written from an unchanged pluginObject(): version 1.0 and a name made of
// "Package " and the id, so "qml.one" gives "Package qml.one". The default of no types gives an
// empty array.
QJsonObject simpleEntry(const QString &id, const QString &directory, const QStringList &types = QStringList())
{
    return QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("version"), QStringLiteral("1.0") },
        { QStringLiteral("name"), QStringLiteral("Package ") + id }, { QStringLiteral("path"), directory },
        { QStringLiteral("types"), QJsonArray::fromStringList(types) } };
}

// Turns an entry as --show has it into one as --list has it, which also says under which type and
// root the package was found. The entry is taken by value, so the caller's object stays as it was.
QJsonObject withRoot(QJsonObject entry, const QString &type, const QString &root)
{
    entry.insert(QStringLiteral("type"), type);
    entry.insert(QStringLiteral("root"), root);
    return entry;
}

// One element of the "roots" array, which names each root that was searched even when no package
// was found in it.
QJsonObject listed(const QString &type, const QString &root)
{
    return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("root"), root } };
}

// The schemas of the section JSON SCHEMAS of the manual page, by their
// "title": each is a literal block there.
QMap<QString, QJsonObject> manualPageSchemas(QString *problem)
{
    // Walks the section line by line and collects the text between two fences, then parses it and
    // files it under its title. If two blocks share a title, the later one replaces the earlier.
    QMap<QString, QJsonObject> schemas;
    QFile page(QStringLiteral(TROVE_MANPAGE_SOURCE));
    if (!page.open(QIODevice::ReadOnly)) {
        *problem = page.errorString();
        // The map is empty here, and the reason is in problem, which matchesManualPage() checks
        // before it uses the map.
        return schemas;
    }
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // The heading must match the whole line. Without it the index is -1, the loop below does not
    // run and the map stays empty, so the caller fails with "no schema titled".
    const qsizetype section = lines.indexOf(QStringLiteral("# JSON SCHEMAS"));
    QString block;
    bool inBlock = false;
    // The section ends at the next top-level heading. A line that begins with "## " does not end
    // it, but a line that begins with "# " does, even inside a block.
    for (qsizetype i = section + 1; section >= 0 && i < lines.size() && !lines.at(i).startsWith(QLatin1String("# "));
         ++i) {
        // Only a line of exactly three backticks is a fence. One with a language name after it
        // would be read as ordinary text, and the pairing of the fences after it would shift.
        if (lines.at(i) != QLatin1String("```")) {
            if (inBlock)
                block += lines.at(i) + QLatin1Char('\n');
            // Text outside the blocks is skipped, so prose between the schemas does no harm.
            continue;
        }
        // True at a closing fence only. An opening fence goes straight to the toggle below and
        // starts with an empty block.
        if (inBlock) {
            QJsonParseError error;
            // Each fenced block in this section has to be JSON; an example of any other kind would
            // be reported as a problem.
            const QJsonObject schema = QJsonDocument::fromJson(block.toUtf8(), &error).object();
            if (error.error != QJsonParseError::NoError)
                *problem = error.errorString() + QStringLiteral(": ") + block;
            schemas.insert(schema.value(QStringLiteral("title")).toString(), schema);
            // Without this the next schema would be appended to this one and the two together
            // would not parse.
            block.clear();
        }
        inBlock = !inBlock;
    }
    return schemas;
}

// Gives the type name as JSON Schema spells it, for comparison with the schema's "type" keyword.
QString jsonType(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        // JSON has one kind of number, so the value decides: 3 and 3.0 are both "integer", since
        // they survive the trip through qint64, while 2.5 comes back as 2 and is "number".
        return value.toDouble() == double(qint64(value.toDouble())) ? QStringLiteral("integer")
                                                                    : QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    default:
        return QStringLiteral("undefined");
    }
}

// Where value breaks schema, empty where it does not. The keywords are the
// few that the manual page's schemas use; any other fails, so that a schema
// cannot rely on one that nothing checks.
QString violation(const QJsonValue &value, const QJsonObject &schema, const QString &where)
{
    // Adding a keyword to the manual page's schemas means adding it here and also writing its
    // check below; the list alone would only let it pass unchecked.
    static const QStringList known { QStringLiteral("$schema"), QStringLiteral("title"), QStringLiteral("type"),
        QStringLiteral("enum"), QStringLiteral("required"), QStringLiteral("properties"),
        QStringLiteral("additionalProperties"), QStringLiteral("items") };
    // The schema is checked before the value. As the function calls itself for properties and
    // items, nested schemas get the same check, but only where the document has a value for them.
    for (auto it = schema.constBegin(); it != schema.constEnd(); ++it) {
        if (!known.contains(it.key()))
            return where + QStringLiteral(": the schema uses ") + it.key();
    }
    if (schema.contains(QStringLiteral("type"))) {
        const QJsonValue type = schema.value(QStringLiteral("type"));
        // "type" may be one name or a list of names. A single one is wrapped, so "string" becomes
        // ["string"] and is handled like ["string","null"].
        const QJsonArray types = type.isArray() ? type.toArray() : QJsonArray { type };
        const QString actual = jsonType(value);
        // jsonType() calls a whole number "integer", so a schema that asks for "number" has to
        // accept it too. The reverse does not hold: 2.5 fails where only "integer" is allowed.
        if (!types.contains(actual)
            && !(actual == QLatin1String("integer") && types.contains(QStringLiteral("number"))))
            return where + QStringLiteral(": ") + actual + QStringLiteral(" where the schema wants ")
                + QString::fromUtf8(QJsonDocument(types).toJson(QJsonDocument::Compact));
    }
    if (schema.contains(QStringLiteral("enum")) && !schema.value(QStringLiteral("enum")).toArray().contains(value))
        return where + QStringLiteral(": a value outside the enum");
    // For a value that is not an object this is empty, so the loop over its members below has
    // nothing to do.
    const QJsonObject object = value.toObject();
    const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
    // Presence is all that counts here; a member that is null satisfies "required", and whether
    // null is allowed is left to the "type" of that property.
    for (const QJsonValue &key : schema.value(QStringLiteral("required")).toArray()) {
        if (!object.contains(key.toString()))
            return where + QStringLiteral(": no ") + key.toString();
    }
    // Each member is checked against its own schema, with the path extended on the way down, so
    // that a message can begin with document.packages[0].version.
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (properties.contains(it.key())) {
            const QString inner
                = violation(it.value(), properties.value(it.key()).toObject(), where + QLatin1Char('.') + it.key());
            // The first violation found ends the search at all levels; an empty string means that
            // this member is fine and the loop goes on.
            if (!inner.isEmpty())
                return inner;
        } else if (schema.value(QStringLiteral("additionalProperties")) == QJsonValue(false)) {
            // Reached only when the schema says additionalProperties: false. Where the keyword is
            // absent, value() is undefined, which is not equal to false, and unknown members pass.
            return where + QStringLiteral(": ") + it.key() + QStringLiteral(" is not in the schema");
        }
    }
    if (schema.contains(QStringLiteral("items"))) {
        // One schema serves all elements. A value that is not an array turns into an empty one
        // here and skips the loop.
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QString inner = violation(
                array.at(i), schema.value(QStringLiteral("items")).toObject(), where + QStringLiteral("[%1]").arg(i));
            if (!inner.isEmpty())
                return inner;
        }
    }
    return QString();
}

// The paths in a document, expanded for the sandbox.
QJsonValue expanded(const ToolSandbox &sandbox, const QJsonValue &value)
{
    // Strings are expanded wherever they stand, not just under "path", because roots hold
    // placeholders too. The keys of objects are left as they are.
    if (value.isString())
        return sandbox.expand(value.toString());
    if (value.isArray()) {
        QJsonArray array;
        for (const QJsonValue &item : value.toArray())
            array.append(expanded(sandbox, item));
        return array;
    }
    if (value.isObject()) {
        // A copy, whose members are replaced in place through the iterator, so the fetched test
        // data is not changed.
        QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            it.value() = expanded(sandbox, it.value());
        return object;
    }
    // Null, booleans and numbers hold no placeholder.
    return value;
}
} // namespace

// Qt Test runs the private slots as tests and finds the rows of a test by the same name with _data
// added, so the two must be renamed together. Each test function, and so each row, builds its own
// ToolSandbox and leaves nothing for the next. The class is declared in a source file, which is
// why the moc output is included at the end.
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
    void matchesManualPage_data();
    void matchesManualPage();
};

void TestJson::documents_data()
{
    // The column names and types have to agree with the QFETCH lines in documents(). The
    // placeholders @DATA@ and @ROOT@ stay in the arguments and the expected values until that
    // function has a sandbox to expand them with.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    const QString data = QStringLiteral("@DATA@");
    // Builds a path under the data directory that is still unexpanded: at("/trove/packages") gives
    // "@DATA@/trove/packages".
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
    // The root is passed with a final slash and expected back without one, both as the root and
    // inside the package's path.
    QTest::newRow("list, package root")
        << QStringList { QStringLiteral("-l"), QStringLiteral("--json"), QStringLiteral("-p"),
               QStringLiteral("@ROOT@/root/") }
        << QJsonObject { { QStringLiteral("packages"),
                             QJsonArray { withRoot(
                                 simpleEntry(QStringLiteral("elsewhere"), QStringLiteral("@ROOT@/root/elsewhere")),
                                 genericType, QStringLiteral("@ROOT@/root")) } },
               { QStringLiteral("roots"), QJsonArray { listed(genericType, QStringLiteral("@ROOT@/root")) } } };
    // installPackages() creates no such directory. That is not an error: the exit code is still 0,
    // the packages are an empty array and the root is listed all the same.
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

    // The document of --show is the common entry with more members, and without the "type" and
    // "root" that withRoot() adds for the listing.
    QJsonObject shown = fullEntry();
    // The same literal as in installPackages(), lone surrogate included, so the description must
    // come through unaltered.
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
    // Null is right only where the file system records no creation time. Where it does,
    // documents() compares the real time and drops this member.
    shown.insert(QStringLiteral("installed"), QJsonValue());
    shown.insert(QStringLiteral("signer"), QStringLiteral("unsigned"));
    // Installed without a record, and never upgraded.
    shown.insert(QStringLiteral("source"), QJsonValue());
    shown.insert(QStringLiteral("previousVersion"), QJsonValue());
    QTest::newRow("show") << QStringList { QStringLiteral("--show"), QStringLiteral("org.example.full"),
        QStringLiteral("--json") }
                          << shown;
    // The same members as in the row above, so the shape of the document does not depend on what
    // the metadata holds.
    QJsonObject bare = bareEntry();
    for (const char *key : { "description", "license", "website", "installed", "source", "previousVersion" })
        bare.insert(QLatin1String(key), QJsonValue());
    // Authors are a list, so having none is an empty array and not null.
    bare.insert(QStringLiteral("authors"), QJsonArray());
    bare.insert(QStringLiteral("signer"), QStringLiteral("unsigned"));
    QTest::newRow("show, metadata that lacks most values")
        << QStringList { QStringLiteral("-s"), QStringLiteral("Bare"), QStringLiteral("--json") } << bare;

    // Roots in the list of types are relative and keep their final slash, unlike the full paths in
    // the "roots" of a listing.
    const QJsonObject generic { { QStringLiteral("type"), QStringLiteral("Trove/Generic") },
        { QStringLiteral("root"), QStringLiteral("trove/packages/") },
        { QStringLiteral("source"), QStringLiteral("builtin") } };
    const QJsonObject qml { { QStringLiteral("type"), QStringLiteral("Trove/GenericQML") },
        { QStringLiteral("root"), QStringLiteral("trove/genericqml/") },
        { QStringLiteral("source"), QStringLiteral("builtin") } };
    // The macro has to be a string literal, since it is joined to the rest of the path by the
    // compiler. documents() gives the same macro to the sandbox, so the path that the tool reports
    // for a plugin can match.
    const QString plugins = QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH "/trove/packagestructure/");
    // Test/Rootless appears here with a null root, although the listing of all types leaves it out
    // for having none.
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

// Runs one command in a fresh sandbox and compares the whole document, so an extra member fails as
// much as a missing one. Values that depend on the disk are checked apart and taken out first.
void TestJson::documents()
{
    QFETCH(QStringList, arguments);
    QFETCH(QJsonObject, expected);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Test/Addon and Test/Rootless come from plugins in this directory, so it has to be set before
    // the tool runs.
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    installPackages(sandbox);

    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    // Standard error is compared before the exit code, so that when the tool fails the test log
    // shows its message and not just a number.
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QString problem;
    QJsonObject actual = document(run, &problem);
    QCOMPARE(problem, QString());
    // What --show finds on the disk: the bytes of the files, and when the
    // file system says the directory was made.
    QJsonObject wanted = expanded(sandbox, expected).toObject();
    // Among the documents tested here only that of --show has a size at the top level, so this
    // also tells the two kinds apart.
    if (actual.contains(QStringLiteral("size"))) {
        const QString directory = actual.value(QStringLiteral("path")).toString();
        // take() removes the member as it reads it. The expected object has no size, so leaving it
        // in would break the final comparison.
        QCOMPARE(actual.take(QStringLiteral("size")).toDouble(), double(filesSize(directory)));
        const QDateTime born = QFileInfo(directory).birthTime();
        // With a valid creation time, "installed" is checked here and removed from both sides.
        // Without one it stays, and the null in the expected object has to match.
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
    // Starts at zero, so the name also contains a null character. QString keeps its length
    // separately and holds it like any other.
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    // DEL directly precedes the C1 range, so one loop covers both: 33 characters here and 32
    // above, 65 in all.
    for (char16_t c = 0x7f; c <= 0x9f; ++c)
        controls.append(QChar(c));
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.controls"));
    plugin.insert(QStringLiteral("Name"), controls);
    // The package is written to the work directory and not installed; --show is then given its
    // directory name.
    writePackage(sandbox.workDir() + QStringLiteral("/package"), plugin);

    const ToolRun run = sandbox.run({ QStringLiteral("--show"), QStringLiteral("package"), QStringLiteral("--json") });
    QCOMPARE(run.exitCode, 0);
    QString problem;
    // Reading the name back proves that escaping lost nothing; the loop below proves that nothing
    // was left unescaped. Either check alone would miss a fault of the other kind.
    QCOMPARE(document(run, &problem).value(QStringLiteral("name")).toString(), controls);
    QCOMPARE(problem, QString());
    // The newline that ends the document is itself a control character, so it is cut off before
    // the scan.
    const QString line = run.out.chopped(1);
    for (const QChar c : line)
        QVERIFY2(c >= QLatin1Char(' ') && (c < QChar(0x7f) || c > QChar(0x9f)), qPrintable(run.out));
    // Checks the form of the escapes on one C0 and one C1 control: four digits, in lower case.
    QVERIFY(line.contains(QLatin1String("\\u001b")) && line.contains(QLatin1String("\\u009b")));
}

// With --json a failure is one object on standard error: the status, the
// library's error code where it gave one, and the message of the text output.
void TestJson::failures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QJsonObject>("expected");

    // The status is a number that failures() also compares with the exit code. The code is null,
    // not absent, where the library gave none.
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
    // The listing of all types must report the same conflict, with the same status and wording, as
    // the plain listing.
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
    // Here the command line itself cannot be parsed, yet --json must still take effect and the
    // message must still come as an object.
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
    // The rows hold no placeholders, so the arguments go to the tool as they are. No packages and
    // no plugin directory are set up either.
    const ToolRun run = sandbox.run(arguments);
    // Nothing may appear on standard output, so that a reader of that channel never takes a
    // failure for a document.
    QCOMPARE(run.out, QString());
    QString problem;
    // document() reads the "out" member, so standard error is put in its place. That holds
    // failures to the same rule of one object on one line.
    const QJsonObject actual = document(ToolRun { run.err, QString(), run.exitCode, run.crashed }, &problem);
    QCOMPARE(problem, QString());
    QCOMPARE(actual, expected);
    // The status inside the document and the exit code of the process have to agree.
    QCOMPARE(run.exitCode, expected.value(QStringLiteral("status")).toInt());
}

// The text output serves as the reference: both forms must give the same digest for the same
// package.
void TestJson::hash()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // The full path is kept because the tool is given the relative name "package" and must answer
    // with the whole path.
    const QString package = writePackage(
        sandbox.workDir() + QStringLiteral("/package"), pluginObject(QStringLiteral("org.example.hashed")));
    const ToolRun text = sandbox.run({ QStringLiteral("--hash"), QStringLiteral("package") });
    // Takes what stands between the first and the second single quote; for a text such as x 'abc'
    // y that is abc.
    const QString digest = text.out.section(QLatin1Char('\''), 1, 1);
    // SHA-1 has 20 bytes, which is 40 hexadecimal digits. This also stops the test if the quotes
    // were not found, since two empty digests would otherwise compare equal.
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

// Every document, on either channel, follows the schema that the manual page
// gives it; each line of the channel is checked against the schema named.
void TestJson::matchesManualPage_data()
{
    // standardError chooses the channel to read, and schemas holds one title for each line
    // expected on it, in order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("standardError");
    QTest::addColumn<QStringList>("schemas");

    // These strings are looked up among the titles in the manual page and have to match them to
    // the letter.
    const QString list = QStringLiteral("trovetool --list --json");
    const QString show = QStringLiteral("trovetool --show --json");
    const QString failure = QStringLiteral("a failure with --json, on standard error");
    QTest::newRow("list") << QStringList { QStringLiteral("--list"), QStringLiteral("--json") } << false
                          << QStringList { list };
    QTest::newRow("list, all types") << QStringList { QStringLiteral("-l"), QStringLiteral("--all-types"),
        QStringLiteral("--json") } << false
                                     << QStringList { list };
    QTest::newRow("show") << QStringList { QStringLiteral("-s"), QStringLiteral("org.example.full"),
        QStringLiteral("--json") }
                          << false << QStringList { show };
    QTest::newRow("show, most values missing") << QStringList { QStringLiteral("-s"), QStringLiteral("Bare"),
        QStringLiteral("--json") } << false << QStringList { show };
    // This archive, like the other files under @WORK@, is made in matchesManualPage() before the
    // tool is run.
    QTest::newRow("show, an archive") << QStringList { QStringLiteral("-s"), QStringLiteral("@WORK@/p.zip"),
        QStringLiteral("--json") } << false
                                      << QStringList { show };
    QTest::newRow("types") << QStringList { QStringLiteral("--list-types"), QStringLiteral("--json") } << false
                           << QStringList { QStringLiteral("trovetool --list-types --json") };
    QTest::newRow("verify") << QStringList { QStringLiteral("--verify"), QStringLiteral("@WORK@/signed.zip"),
        QStringLiteral("--trusted-key"), QStringLiteral("@WORK@/key.pub"), QStringLiteral("--json") }
                            << false << QStringList { QStringLiteral("trovetool --verify --json") };
    QTest::newRow("hash") << QStringList { QStringLiteral("--hash"), QStringLiteral("@DATA@/trove/packages/Bare"),
        QStringLiteral("--json") }
                          << false << QStringList { QStringLiteral("trovetool --hash --json") };
    // Only the crash flag and the form of the output are checked for these rows, so a package with
    // findings serves as well as one without.
    QTest::newRow("lint") << QStringList { QStringLiteral("--lint"), QStringLiteral("@DATA@/trove/packages/Bare"),
        QStringLiteral("--json") }
                          << false << QStringList { QStringLiteral("trovetool --lint --json") };
    // installPackages() wrote this package straight to the disk, so the tool kept no record of it;
    // the next row takes one that the tool installed itself.
    QTest::newRow("files, without a record")
        << QStringList { QStringLiteral("--files"), QStringLiteral("org.example.full"), QStringLiteral("--json") }
        << false << QStringList { QStringLiteral("trovetool --files --json") };
    QTest::newRow("files, with a record")
        << QStringList { QStringLiteral("--files"), QStringLiteral("org.example.zipped"), QStringLiteral("--json") }
        << false << QStringList { QStringLiteral("trovetool --files --json") };
    // One of the installed packages is altered beforehand, so the document has a difference to
    // describe.
    QTest::newRow("verify installed") << QStringList { QStringLiteral("--verify-installed"), QStringLiteral("--all"),
        QStringLiteral("--json") } << false
                                      << QStringList { QStringLiteral("trovetool --verify-installed --json") };
    // Covers the other side of the values that are null for a package without a record, such as
    // the source and the previous version.
    QTest::newRow("show, installed with a record")
        << QStringList { QStringLiteral("-s"), QStringLiteral("org.example.zipped"), QStringLiteral("--json") } << false
        << QStringList { show };
    QTest::newRow("failure") << QStringList { QStringLiteral("-s"), QStringLiteral("nothing"),
        QStringLiteral("--json") }
                             << true << QStringList { failure };
    // The archive is damaged, so the failure arises in the library and its code is a number; in
    // the row above there is no such code.
    QTest::newRow("failure with a library code")
        << QStringList { QStringLiteral("-i"), QStringLiteral("@WORK@/broken.zip"), QStringLiteral("--json") } << true
        << QStringList { failure };
    // The only row with two lines. The unknown type gives a warning first and the missing package
    // then a failure, and each line has a schema of its own.
    QTest::newRow("warning, then failure")
        << QStringList { QStringLiteral("-r"), QStringLiteral("nothing"), QStringLiteral("-t"),
               QStringLiteral("Test/Unknown"), QStringLiteral("--json") }
        << true << QStringList { QStringLiteral("a warning with --json, on standard error"), failure };
}

// Sets up the same packages, archives and key for each row, whether the row needs them or not,
// then checks the output line by line against the schemas named.
void TestJson::matchesManualPage()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, standardError);
    QFETCH(QStringList, schemas);

    QString problem;
    const QMap<QString, QJsonObject> known = manualPageSchemas(&problem);
    // A schema that does not parse fails here, before it could be taken for one that allows too
    // much.
    QCOMPARE(problem, QString());
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setPluginDirectories({ QStringLiteral(TROVETOOL_TEST_PLUGIN_PATH) });
    installPackages(sandbox);
    // The source of both archives below: the plain p.zip and the signed signed.zip.
    writePackage(sandbox.workDir() + QStringLiteral("/zipped"), pluginObject(QStringLiteral("org.example.zipped")));
    // Relies on the zip program. It runs in the work directory so that the archive holds the
    // folder "zipped" and no longer path.
    QVERIFY(PackageFixture::run(QStringLiteral("zip"),
        { QStringLiteral("-qr"), QStringLiteral("p.zip"), QStringLiteral("zipped") }, sandbox.workDir()));
    // An archive that is no zip: reading it fails in the library.
    QFile broken(sandbox.workDir() + QStringLiteral("/broken.zip"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // These four bytes are the signature that begins a zip file, so the file passes for an archive
    // at first sight but has no valid content.
    broken.write("PK\x03\x04 not much of a zip");
    broken.close();
    // A signed archive, with a key that minisign made.
    QVERIFY(PackageFixture::run(QStringLiteral("minisign"),
        { QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), QStringLiteral("key.pub"),
            QStringLiteral("-s"), QStringLiteral("key.key") },
        sandbox.workDir()));
    // The key was made with -W and so has no password; signing therefore does not stop to ask for
    // one.
    QCOMPARE(sandbox
                 .run({ QStringLiteral("--pack"), QStringLiteral("zipped"), QStringLiteral("--pack-output"),
                     QStringLiteral("signed.zip"), QStringLiteral("--sign"), QStringLiteral("key.key") })
                 .exitCode,
        0);
    // Installed from an archive and upgraded, so that it has a record and a
    // previous version, and changed since, so that its verification differs.
    QCOMPARE(sandbox.run({ QStringLiteral("-i"), sandbox.workDir() + QStringLiteral("/p.zip") }).exitCode, 0);
    // The same archive serves for the upgrade, so the previous version is equal to the current
    // one. The schema asks only for the form of the value.
    QCOMPARE(sandbox.run({ QStringLiteral("-u"), sandbox.workDir() + QStringLiteral("/p.zip") }).exitCode, 0);
    QFile changed(sandbox.dataHome() + QStringLiteral("/trove/packages/org.example.zipped/metadata.json"));
    // Opened for appending, so the metadata stays whole. A newline after the last brace is white
    // space to a JSON parser: the package can still be read, but its bytes differ from the
    // recorded ones.
    QVERIFY(changed.open(QIODevice::Append));
    changed.write("\n");
    // Closing writes out the buffer; the tool is another process and would otherwise see the file
    // unchanged.
    changed.close();

    const ToolRun run = sandbox.run(sandbox.expand(arguments));
    // The exit code is not compared, as the rows include failures.
    QVERIFY(!run.crashed);
    // The newline at the end would give an empty last element, which SkipEmptyParts removes; a
    // single document thus counts as one line.
    const QStringList lines = (standardError ? run.err : run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Checked before the loop, which uses the same index for both lists. The message shows both
    // channels, since a missing line may have gone to the other one.
    QVERIFY2(lines.size() == schemas.size(), qPrintable(run.out + run.err));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Tells a title missing from the manual page apart from a document that breaks its schema.
        // Without it, value() would give an empty schema, which accepts anything.
        QVERIFY2(known.contains(schemas.at(i)), qPrintable(QStringLiteral("no schema titled ") + schemas.at(i)));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error);
        // A default QJsonParseError stands for no error, so comparing the texts puts the parser's
        // own message in the log.
        QCOMPARE(error.errorString(), QJsonParseError().errorString());
        // violation() returns an empty string when the line follows its schema; otherwise the
        // comparison prints the place and the reason.
        QCOMPARE(violation(document.object(), known.value(schemas.at(i)), QStringLiteral("document")), QString());
    }
}

// The tests need an event loop but no window system, so they also run where there is no display.
QTEST_GUILESS_MAIN(TestJson)

#include "tst_json.moc"

// What libtrove exports: the classes and functions of its installed headers
// and nothing else, whichever of its tests, benchmarks and fuzzers are built.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace
{
struct Run
{
    int exitCode = -1;
    QString output;
};

Run run(const QString &program, const QStringList &arguments, int timeoutMs = 600000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
    result.output = QString::fromUtf8(process.readAll());
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

//! The demangled names of the symbols that library defines in its dynamic
//! symbol table, with their kind, one "<kind> <name>" each, sorted.
QStringList exportedSymbols(const QString &library)
{
    const Run nm = run(QStringLiteral("nm"), { QStringLiteral("-DC"), QStringLiteral("--defined-only"), library });
    if (nm.exitCode != 0) {
        qWarning() << "nm failed:" << nm.output;
        return {};
    }
    QStringList symbols;
    const QStringList lines = nm.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines)
        symbols.append(line.section(QLatin1Char(' '), 1));
    symbols.sort();
    return symbols;
}

//! What a symbol belongs to: "Trove::<class or function>", or the whole
//! name for anything outside namespace Trove.
QString ownerOf(const QString &symbol)
{
    static const QRegularExpression prefix(QStringLiteral(
        "^(typeinfo name for |typeinfo for |vtable for |VTT for |non-virtual thunk to |virtual thunk to )"));
    static const QRegularExpression owner(QStringLiteral("^Trove::(\\w+)"));
    QString name = symbol.section(QLatin1Char(' '), 1);
    name.remove(prefix);
    const QRegularExpressionMatch match = owner.match(name);
    return match.hasMatch() ? QStringLiteral("Trove::") + match.captured(1) : name;
}

//! The classes, structs and functions that the installed headers declare in
//! namespace Trove, by their names.
QSet<QString> declaredNames(const QStringList &headers, QSet<QString> *exportedClasses)
{
    static const QRegularExpression type(
        QStringLiteral("\\b(?:class|struct)\\s+(TROVE_EXPORT\\s+)?(\\w+)\\s*(?:final\\s*)?(?::[^;{]*)?\\{"));
    static const QRegularExpression function(QStringLiteral("\\bTROVE_EXPORT\\s+[\\w:<>,&*\\s]+?\\b(\\w+)\\s*\\("));
    QSet<QString> names;
    for (const QString &header : headers) {
        QFile file(header);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString text = QString::fromUtf8(file.readAll());
        for (auto it = type.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            names.insert(QStringLiteral("Trove::") + match.captured(2));
            if (!match.captured(1).isEmpty())
                exportedClasses->insert(QStringLiteral("Trove::") + match.captured(2));
        }
        for (auto it = function.globalMatch(text); it.hasNext();)
            names.insert(QStringLiteral("Trove::") + it.next().captured(1));
    }
    return names;
}
//! The classes of namespace Trove of which the sources below directory define
//! a member: a line that begins with the definition of "Class::member(".
QSet<QString> classesWithDefinitions(const QString &directory)
{
    static const QRegularExpression definition(
        QStringLiteral("^\\S[^\\n]*?\\b(\\w+)::~?\\w+\\("), QRegularExpression::MultilineOption);
    QSet<QString> classes;
    QDirIterator it(directory, { QStringLiteral("*.cpp") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = definition.globalMatch(text); match.hasNext();)
            classes.insert(QStringLiteral("Trove::") + match.next().captured(1));
    }
    return classes;
}
} // namespace

class tst_Exports : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportsWhatTheInstalledHeadersDeclare();
    void exportsTheSameWithoutTests();
};

void tst_Exports::exportsWhatTheInstalledHeadersDeclare()
{
    const QStringList headers = QStringLiteral(TROVE_PUBLIC_HEADERS_LIST).split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QSet<QString> exportedClasses;
    const QSet<QString> declared = declaredNames(headers, &exportedClasses);
    QVERIFY(!declared.isEmpty());

    const QStringList symbols = exportedSymbols(QStringLiteral(TROVE_LIBRARY));
    QVERIFY(!symbols.isEmpty());
    QStringList undeclared;
    QSet<QString> owners;
    for (const QString &symbol : symbols) {
        const QString owner = ownerOf(symbol);
        owners.insert(owner);
        if (!declared.contains(owner))
            undeclared.append(symbol);
    }
    QVERIFY2(undeclared.isEmpty(),
        qPrintable(
            QStringLiteral("exported, and declared by no installed header:\n") + undeclared.join(QLatin1Char('\n'))));
    // And the other way round: every exported class of the headers that the
    // sources define members of is there, so that the headers were read as
    // the compiler reads them and no export is lost (a class wholly inline in
    // its header has no symbol to export).
    const QSet<QString> defined = classesWithDefinitions(QStringLiteral(TROVE_SOURCE_DIR "/src/trove"));
    QStringList missing;
    for (const QString &exported : qAsConst(exportedClasses)) {
        if (defined.contains(exported) && !owners.contains(exported))
            missing.append(exported);
    }
    missing.sort();
    QVERIFY2(missing.isEmpty(),
        qPrintable(QStringLiteral("exported classes of the headers that the library lacks:\n")
            + missing.join(QLatin1Char('\n'))));
}

// The same sources configured with tests, benchmarks and fuzzers off: the
// library they build exports the same symbols as this build's.
void tst_Exports::exportsTheSameWithoutTests()
{
    QTemporaryDir build;
    QVERIFY(build.isValid());
    const Run configure = run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("-S"), QStringLiteral(TROVE_SOURCE_DIR), QStringLiteral("-B"), build.path(),
            QStringLiteral("-G"), QStringLiteral(TROVE_CMAKE_GENERATOR),
            QStringLiteral("-DCMAKE_BUILD_TYPE=" TROVE_BUILD_TYPE),
            QStringLiteral("-DTROVE_QT_MAJOR_VERSION=%1").arg(TROVE_QT_MAJOR_VERSION),
            QStringLiteral("-DTROVE_BUILD_TESTS=OFF"), QStringLiteral("-DTROVE_BUILD_BENCHMARKS=OFF"),
            QStringLiteral("-DTROVE_BUILD_FUZZERS=OFF"), QStringLiteral("-DTROVE_BUILD_DOCS=OFF") });
    QVERIFY2(configure.exitCode == 0, qPrintable(configure.output));
    const Run compile = run(QStringLiteral(TROVE_CMAKE_COMMAND),
        { QStringLiteral("--build"), build.path(), QStringLiteral("--target"), QStringLiteral("trove") });
    QVERIFY2(compile.exitCode == 0, qPrintable(compile.output));

    const QString library
        = build.filePath(QStringLiteral("lib/") + QFileInfo(QStringLiteral(TROVE_LIBRARY)).fileName());
    const QStringList withoutTests = exportedSymbols(library);
    QVERIFY(!withoutTests.isEmpty());
    QCOMPARE(withoutTests, exportedSymbols(QStringLiteral(TROVE_LIBRARY)));
}

QTEST_GUILESS_MAIN(tst_Exports)

#include "tst_exports.moc"

// The bash completion of trovetool, driven in bash as readline would: with
// COMP_WORDS and COMP_CWORD set, the completion function is called and
// COMPREPLY compared, once with bash-completion's helpers loaded and once in
// plain bash.

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

namespace
{
// It is both the file that the driver script loads and the one whose absence skips the
// bash-completion rows.
const QString s_framework = QStringLiteral("/usr/share/bash-completion/bash_completion");

// Loads the completion, then completes the words given as arguments at the
// word numbered $CWORD of the command line $LINE, one reply a line.
const QString s_driver = QStringLiteral(R"(
if [ "$FRAMEWORK" = yes ]; then
    . "$FRAMEWORK_FILE" || exit 3
fi
. "$COMPLETION_FILE" || exit 3
COMP_WORDS=("$@")
COMP_CWORD=$CWORD
COMP_LINE=$LINE
COMP_POINT=${#COMP_LINE}
_trovetool "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)");
} // namespace

// All rows share one sandbox, which initTestCase() fills once with four installed packages and two
// entries in the working directory. complete_data() lists command lines, completions() runs bash
// on one of them, and complete() compares the replies. A package or file added to the sandbox can
// therefore change what several rows have to expect.
class TestCompletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void complete_data();
    void complete();

private:
    // Returns the replies sorted, or a single entry beginning with "bash failed: " when bash could
    // not be run to a good end.
    QStringList completions(const QStringList &words, bool framework) const;

    ToolSandbox m_sandbox;
};

void TestCompletion::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    m_sandbox.setPluginDirectories({ QStringLiteral(TROVE_BUILD_PLUGIN_DIR) });
    // The directory of the tested program comes first, so the name trovetool finds it before any
    // installed copy. The old value follows, to keep the usual commands within reach of the
    // script.
    m_sandbox.setEnvironment(QStringLiteral("PATH"),
        QFileInfo(QStringLiteral(TROVETOOL_PATH)).absolutePath() + QLatin1Char(':') + qEnvironmentVariable("PATH"));

    // The packages differ in type and root, so the rows can tell whether completion heeds -t and
    // -p. The last one lies in a root of its own and must turn up only when that root is given.
    const struct
    {
        QString id;
        QStringList options;
    } packages[] = {
        { QStringLiteral("org.example.alpha"), {} },
        { QStringLiteral("org.example.beta"), {} },
        { QStringLiteral("org.example.qml"), { QStringLiteral("-t"), QStringLiteral("Trove/GenericQML") } },
        { QStringLiteral("org.example.elsewhere"), { QStringLiteral("-p"), m_sandbox.path(QStringLiteral("root")) } },
    };
    for (const auto &package : packages) {
        const QString source
            = writePackage(m_sandbox.path(QStringLiteral("sources/") + package.id), pluginObject(package.id));
        const ToolRun installed = m_sandbox.run(package.options + QStringList { QStringLiteral("-i"), source });
        // A failure here keeps Qt Test from running any of the rows, which would all miss their
        // packages.
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.err));
    }

    // Candidates for the file arguments, in the directory completion runs in.
    QVERIFY(QDir(m_sandbox.workDir()).mkdir(QStringLiteral("pkgdir")));
    QFile archive(m_sandbox.workDir() + QStringLiteral("/pkg.zip"));
    // Opening the file for writing creates it. It stays empty, as the rows look only for its name.
    QVERIFY(archive.open(QIODevice::WriteOnly));
}

void TestCompletion::complete_data()
{
    QTest::addColumn<bool>("framework");
    QTest::addColumn<QStringList>("words");
    //! The replies, sorted; or, for the rows that offer options, some of them.
    QTest::addColumn<QStringList>("expected");
    // When true, the replies must equal the expected list, with nothing missing or added. When
    // false, each expected entry must be among them, so new options do not break the row.
    QTest::addColumn<bool>("exact");

    // These lists are in the order that completions() sorts into, by character code: "pkg.zip"
    // comes before "pkgdir" because "." sorts before "d". New entries have to keep that order, or
    // the exact rows fail.
    const QStringList types { QStringLiteral("Lumen/TestTroveInternalLumette"), QStringLiteral("Trove/Generic"),
        QStringLiteral("Trove/GenericQML") };
    const QStringList filesAndDirectories { QStringLiteral("pkg.zip"), QStringLiteral("pkgdir") };
    const struct
    {
        const char *name;
        // The last word is the one being completed. An empty one stands for a cursor after a
        // blank, where nothing has been typed yet.
        QStringList words;
        QStringList expected;
        bool exact;
    } rows[] = {
        { "long options", { QStringLiteral("--upg") }, { QStringLiteral("--upgrade") }, true },
        { "options sharing a beginning", { QStringLiteral("--appstream-metainfo") },
            { QStringLiteral("--appstream-metainfo"), QStringLiteral("--appstream-metainfo-output") }, true },
        { "every option, short and long", { QString() },
            { QStringLiteral("-i"), QStringLiteral("--install"), QStringLiteral("-r"), QStringLiteral("--list-types"),
                QStringLiteral("--help") },
            false },
        { "options after an option without value", { QStringLiteral("-l"), QStringLiteral("--ty") },
            { QStringLiteral("--type") }, true },
        { "package types", { QStringLiteral("-t"), QString() }, types, true },
        { "package types, begun", { QStringLiteral("--type"), QStringLiteral("Trove/G") },
            { QStringLiteral("Trove/Generic"), QStringLiteral("Trove/GenericQML") }, true },
        // Of every type, as -r finds the type by itself.
        { "installed packages to remove", { QStringLiteral("-r"), QString() },
            { QStringLiteral("org.example.alpha"), QStringLiteral("org.example.beta"),
                QStringLiteral("org.example.qml") },
            true },
        { "installed packages to remove, begun", { QStringLiteral("--remove"), QStringLiteral("org.example.a") },
            { QStringLiteral("org.example.alpha") }, true },
        { "installed packages to list the files of", { QStringLiteral("--files"), QStringLiteral("org.example.b") },
            { QStringLiteral("org.example.beta") }, true },
        { "installed packages to roll back", { QStringLiteral("--rollback"), QString() },
            { QStringLiteral("org.example.alpha"), QStringLiteral("org.example.beta"),
                QStringLiteral("org.example.qml") },
            true },
        { "installed packages to verify, one after another",
            { QStringLiteral("--verify-installed"), QStringLiteral("org.example.alpha"), QString() },
            { QStringLiteral("org.example.alpha"), QStringLiteral("org.example.beta"),
                QStringLiteral("org.example.qml") },
            true },
        { "an option after the packages to verify",
            { QStringLiteral("--verify-installed"), QStringLiteral("org.example.alpha"), QStringLiteral("--no-k") },
            { QStringLiteral("--no-keep-previous") }, true },
        { "installed packages of the type given",
            { QStringLiteral("-t"), QStringLiteral("Trove/GenericQML"), QStringLiteral("-s"), QString() },
            { QStringLiteral("org.example.qml") }, true },
        // Readline splits "--type=T" at the "=" into three words.
        { "installed packages of the type given with =",
            { QStringLiteral("--type"), QStringLiteral("="), QStringLiteral("Trove/GenericQML"),
                QStringLiteral("--show"), QString() },
            { QStringLiteral("org.example.qml") }, true },
        { "value after =", { QStringLiteral("--type"), QStringLiteral("="), QStringLiteral("Trove/GenericQ") },
            { QStringLiteral("Trove/GenericQML") }, true },
        { "value right after =", { QStringLiteral("--type"), QStringLiteral("=") }, types, true },
        { "installed packages of the package root given",
            { QStringLiteral("-p"), m_sandbox.path(QStringLiteral("root")), QStringLiteral("-r"), QString() },
            { QStringLiteral("org.example.elsewhere") }, true },
        { "type without packages",
            { QStringLiteral("-t"), QStringLiteral("Lumen/TestTroveInternalLumette"), QStringLiteral("-r"), QString() },
            {}, true },
        { "package directory to show", { QStringLiteral("-s"), QStringLiteral("./p") }, { QStringLiteral("./pkgdir") },
            true },
        { "install", { QStringLiteral("-i"), QStringLiteral("p") }, filesAndDirectories, true },
        { "upgrade", { QStringLiteral("--upgrade"), QStringLiteral("p") }, filesAndDirectories, true },
        { "hash", { QStringLiteral("--hash"), QStringLiteral("p") }, filesAndDirectories, true },
        { "AppStream", { QStringLiteral("--appstream-metainfo"), QStringLiteral("p") }, filesAndDirectories, true },
        { "package root", { QStringLiteral("-p"), QStringLiteral("p") }, { QStringLiteral("pkgdir") }, true },
        { "lint", { QStringLiteral("--lint"), QStringLiteral("p") }, filesAndDirectories, true },
        { "pack", { QStringLiteral("--pack"), QStringLiteral("p") }, { QStringLiteral("pkgdir") }, true },
        { "archive to pack into", { QStringLiteral("--pack-output"), QStringLiteral("p") }, filesAndDirectories, true },
    };
    // Each row runs in both modes and must give the same replies, whether or not the helpers are
    // loaded.
    for (const bool framework : { true, false }) {
        for (const auto &row : rows) {
            // The program name is put in front here, so { "-r", "" } becomes { "trovetool", "-r",
            // "" }. The + binds tighter than <<, which makes the joined list a single column.
            QTest::addRow("%s, %s", row.name, framework ? "bash-completion" : "plain bash")
                << framework << QStringList { QStringLiteral("trovetool") } + row.words << row.expected << row.exact;
        }
    }
}

void TestCompletion::complete()
{
    QFETCH(bool, framework);
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    QFETCH(bool, exact);

    // Only the rows that need the helpers are skipped; those in plain bash still run.
    if (framework && !QFile::exists(s_framework)) {
        QSKIP("bash-completion is not installed");
    }
    const QStringList replies = completions(words, framework);
    if (exact) {
        QCOMPARE(replies, expected);
    } else {
        for (const QString &reply : expected) {
            // On a miss the message lists all the replies, as the bare check would not say what
            // was offered instead.
            QVERIFY2(replies.contains(reply),
                qPrintable(reply + QStringLiteral(" not in ") + replies.join(QLatin1Char(' '))));
        }
    }
}

// Settings travel in environment variables and the words as arguments of the script. Nothing is
// pasted into the script text, so blanks, "=" or empty words need no quoting.
QStringList TestCompletion::completions(const QStringList &words, bool framework) const
{
    QProcessEnvironment environment = m_sandbox.environment();
    environment.insert(QStringLiteral("FRAMEWORK"), framework ? QStringLiteral("yes") : QStringLiteral("no"));
    environment.insert(QStringLiteral("FRAMEWORK_FILE"), s_framework);
    environment.insert(QStringLiteral("COMPLETION_FILE"), QStringLiteral(TROVE_BASH_COMPLETION));
    // The index is that of the last word, counted from the program name at 0. For { "trovetool",
    // "-r", "" } it is 2, so the script passes the empty word as the current one and "-r" as the
    // one before it.
    environment.insert(QStringLiteral("CWORD"), QString::number(words.size() - 1));
    // Readline splits words at "=" as well as at blanks: no blank around an "=".
    QString line;
    for (int i = 0; i < words.size(); ++i) {
        // The test for the first word must come first, as there is no word before it to look at. {
        // "trovetool", "--type", "=", "Trove/GenericQ" } gives "trovetool --type=Trove/GenericQ",
        // while an empty last word leaves a trailing blank, as in "trovetool -r ".
        const bool glued = i == 0 || words.at(i) == QLatin1String("=") || words.at(i - 1) == QLatin1String("=");
        line += (glued ? QString() : QStringLiteral(" ")) + words.at(i);
    }
    environment.insert(QStringLiteral("LINE"), line);
    QProcess bash;
    bash.setProcessEnvironment(environment);
    // Relative file names such as "p" are completed against this directory.
    bash.setWorkingDirectory(m_sandbox.workDir());
    // The word after the script is $0.
    bash.start(QStringLiteral("bash"), QStringList { QStringLiteral("-c"), s_driver, QStringLiteral("bash") } + words);
    // This covers a bash that does not start, one that takes longer than a minute, and status 3,
    // with which the script reports a file that it could not load. The text returned matches no
    // expected list, so the failed comparison shows the error.
    if (!bash.waitForFinished(60000) || bash.exitCode() != 0) {
        return { QStringLiteral("bash failed: ") + QString::fromLocal8Bit(bash.readAllStandardError()) };
    }
    // With no replies at all, printf still prints one empty line. Skipping empty parts turns that
    // into an empty list, which the row for a type without packages expects.
    QStringList replies
        = QString::fromLocal8Bit(bash.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorting makes the order of bash's replies irrelevant. Duplicates stay, so a candidate
    // offered twice fails an exact row.
    replies.sort();
    return replies;
}

QTEST_GUILESS_MAIN(TestCompletion)
#include "tst_completion.moc"

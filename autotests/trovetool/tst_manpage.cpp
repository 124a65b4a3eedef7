// The manual page trovetool(1): it renders without warnings, and every option
// that trovetool --help lists has an entry of its own.

#include "tooltest.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace
{
//! The names (-i, --install, ...) of the options that a --help text lists.
QStringList optionsOfHelp(const QString &help)
{
    // An option line starts with exactly two spaces and a dash, so text indented deeper is passed
    // over. The capture ends before a value's placeholder: "  -i, --install <path>" gives "-i,
    // --install", which is split at ", " into two names.
    static const QRegularExpression optionLine(QStringLiteral("^  (-{1,2}[\\w-]+(?:, -{1,2}[\\w-]+)*)"));
    QStringList names;
    for (const QString &line : help.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = optionLine.match(line);
        if (match.hasMatch()) {
            names += match.captured(1).split(QStringLiteral(", "));
        }
    }
    return names;
}

//! The options named in bold in the head of an entry (the line that the
//! entry's indented text follows), as scdoc writes them.
QSet<QString> optionsWithEntry(const QString &roff)
{
    // The literal is escaped twice, for C++ and for the expression, so the pattern matches the
    // roff text \fB--install\fR and captures --install.
    static const QRegularExpression boldOption(QStringLiteral("\\\\fB(-{1,2}[\\w-]+)\\\\fR"));
    QSet<QString> names;
    const QStringList lines = roff.split(QLatin1Char('\n'));
    // The loop stops one line short of the end because a head is recognised by the line after it,
    // at index i + 1.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (lines.at(i + 1) != QLatin1String(".RS 4")) {
            continue;
        }
        // One head can name several options, such as -i and --install, and each of them counts as
        // documented.
        QRegularExpressionMatchIterator it = boldOption.globalMatch(lines.at(i));
        while (it.hasNext()) {
            names.insert(it.next().captured(1));
        }
    }
    return names;
}
} // namespace

class TestManPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renders();
    void everyOptionHasAnEntry();
    void readmeNamesEveryOption();
};

void TestManPage::renders()
{
    QProcess man;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A fixed width keeps the line breaking, and with it the warnings about lines that do not fit,
    // the same on every terminal.
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    man.setProcessEnvironment(environment);
    man.start(QStringLiteral(MAN_EXECUTABLE),
        { QStringLiteral("--warnings"), QStringLiteral("-l"), QStringLiteral(TROVE_MANPAGE) });
    QVERIFY(man.waitForFinished(60000));
    // The error output is compared before the exit code, so a failure shows the text of the
    // warnings.
    QCOMPARE(QString::fromLocal8Bit(man.readAllStandardError()), QString());
    QCOMPARE(man.exitCode(), 0);
    QVERIFY(man.readAllStandardOutput().contains("EXIT STATUS"));
}

void TestManPage::everyOptionHasAnEntry()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const ToolRun help = sandbox.run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    const QStringList options = optionsOfHelp(help.out);
    // Without this check a help text that the expression no longer matches would give an empty
    // list, and the loop below would find nothing missing.
    QVERIFY2(
        options.contains(QStringLiteral("--install")) && options.contains(QStringLiteral("-i")), qPrintable(help.out));

    QFile page(QStringLiteral(TROVE_MANPAGE));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QSet<QString> documented = optionsWithEntry(QString::fromUtf8(page.readAll()));
    QStringList missing;
    for (const QString &option : options) {
        if (!documented.contains(option)) {
            missing.append(option);
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no entry for ") + missing.join(QStringLiteral(", "))));
}

// README's table of options names each option of --help, in backticks.
void TestManPage::readmeNamesEveryOption()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const ToolRun help = sandbox.run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);

    QFile readme(QStringLiteral(TROVE_README));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    QStringList missing;
    const QStringList options = optionsOfHelp(help.out);
    for (const QString &option : options) {
        // The name must be followed by a space or a closing backtick. So "`--pack <dir>`" names
        // --pack, while "`--pack-output`" does not.
        const QRegularExpression named(QLatin1Char('`') + QRegularExpression::escape(option) + QStringLiteral("[ `]"));
        if (!named.match(text).hasMatch()) {
            missing.append(option);
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("README lacks ") + missing.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestManPage)
#include "tst_manpage.moc"

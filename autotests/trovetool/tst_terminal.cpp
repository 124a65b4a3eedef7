// What trovetool writes to a terminal: control characters that come from a
// package are replaced, and install and upgrade show a progress bar on a
// standard error that is a terminal (driven here through a pseudo-terminal).

#include "tooltest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <qtcompat_p.h>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace
{
// Holds a character from each kind that must not reach a terminal: ESC, BEL, DEL, the C1 control
// U+009B, carriage return and backspace. The tab is there to prove the opposite case, since it has
// to survive.
const QString s_hostile = QStringLiteral("Clock\x1b]0;owned\x07\t\x1b[2J\x7f\u009b31m\rx\x08");
// The same text after the tool has cleaned it. Replacement is one for one: the seven control
// characters each become U+FFFD, while the tab and the printable rest of each sequence, such as
// "[2J", stay. Change both strings together.
const QString s_replaced = QStringLiteral("Clock\ufffd]0;owned\ufffd\t\ufffd[2J\ufffd\ufffd31m\ufffdx\ufffd");

// A run whose standard error is the slave side of a pseudo-terminal of 80
// columns, without output processing, so that the bytes arrive as written.
class TerminalRun : public QtCompat::Process
{
public:
    // Leaves both descriptors at -1 when no pseudo-terminal can be had, so callers check isValid()
    // before they start the process.
    TerminalRun()
    {
        struct termios raw;
        ::cfmakeraw(&raw);
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = 80;
        // The master is made non-blocking because drain() reads until nothing is left. On a
        // blocking descriptor that last read would hang while the tool is quiet.
        if (::openpty(&m_master, &m_slave, nullptr, &raw, &size) == 0)
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // Runs in the child before the tool is executed. dup2() puts the slave in place of the
        // standard error that QProcess set up, so readAllStandardError() stays empty and the bar
        // arrives only through the master. Standard output is still the usual pipe. The two
        // original descriptors are closed because the tool needs only the copy.
        setChildProcessModifier([this] {
            ::dup2(m_slave, STDERR_FILENO);
            ::close(m_slave);
            ::close(m_master);
        });
    }
    ~TerminalRun() override
    {
        for (const int fd : { m_master, m_slave }) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool isValid() const { return m_master >= 0; }

    //! Runs to the end; returns what reached the terminal.
    QByteArray runToEnd()
    {
        // Bytes are gathered whole and decoded by the caller afterwards, as a single read may end
        // in the middle of a UTF-8 sequence or a frame.
        QByteArray terminal;
        // The buffer starts empty, so the body runs at least once even if the process has already
        // ended, and output left in the terminal is still collected. The break then ends the loop
        // for a tool that wrote nothing.
        while (state() != QProcess::NotRunning || terminal.isEmpty()) {
            // Waits in steps of 20 ms instead of once for the whole run, so that the terminal is
            // emptied in between. A tool that filled the terminal's buffer would otherwise block
            // on its write and never finish.
            const bool done = waitForFinished(20);
            drain(&terminal);
            if (done || state() == QProcess::NotRunning)
                break;
        }
        drain(&terminal);
        return terminal;
    }

private:
    void drain(QByteArray *terminal) const
    {
        char buffer[4096];
        ssize_t got;
        // Ends on 0 or on -1, which is also what a non-blocking read gives when there is no more
        // data for now.
        while ((got = ::read(m_master, buffer, sizeof buffer)) > 0)
            terminal->append(buffer, int(got));
    }

    int m_master = -1;
    // Stays open in this process for the whole run. With the slave still held here, the master
    // does not report a hang-up when the tool exits, and reads simply find no more data.
    int m_slave = -1;
};

// A dependency whose handler takes a second, so that the copy after it runs
// when the job is well past the bar's delay.
void addSlowHandler(ToolSandbox &sandbox)
{
    const QString handlers = sandbox.path(QStringLiteral("handlers"));
    QDir().mkpath(handlers);
    QFile handler(handlers + QStringLiteral("/slowhandler"));
    if (handler.open(QIODevice::WriteOnly)) {
        handler.write("#!/bin/sh\nsleep 1\n");
        // The handler is a script run as a program, so its owner needs the execute permission,
        // which a newly written file lacks.
        handler.setPermissions(handler.permissions() | QFileDevice::ExeOwner);
    }
    sandbox.setEnvironment(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"), handlers);
}

QString writeLargerPackage(const QString &directory, const QString &version, bool slow)
{
    writePackage(directory, pluginObject(QStringLiteral("org.example.bar"), version),
        slow ? QJsonObject { { QStringLiteral("X-Trove-Dependencies"), QJsonArray { QStringLiteral("slow://dep") } } }
             : QJsonObject());
    // A quick job stays quick on a loaded machine too.
    if (!slow)
        return directory;
    // Eight files of 64 KiB, 512 KiB in all, each filled with one letter from 'a' to 'h'. They
    // give the copy enough steps for several percentages. writePackage() has to come first, as the
    // files go into its contents directory.
    for (int i = 0; i < 8; ++i) {
        QFile file(directory + QStringLiteral("/contents/data%1").arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(64 * 1024, char('a' + i)));
    }
    return directory;
}
} // namespace

// Each test runs the real tool in a fresh ToolSandbox and compares its output text and exit
// status. A slot with a _data partner runs once per row of that table.
class TestTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void controlCharactersReplaced_data();
    void controlCharactersReplaced();
    void progressBar_data();
    void progressBar();
    void noProgressBarWithoutTerminal();
    void packProgressBar();
};

void TestTerminal::controlCharactersReplaced_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("status");

    // The identifier is harmless here so that the package can be shown; the hostile text sits in
    // the name, the comment and the author. One arg() call fills all four %1 places.
    QTest::newRow("show, a name with escape sequences")
        << QStringList { QStringLiteral("--show"), QStringLiteral("package") }
        << QStringLiteral("Showing info for package: package\n"
                          "      Name : %1\n"
                          "   Comment : %1\n"
                          "    Plugin : org.example.hostile\n"
                          "    Author : %1\n"
                          "      Path : @WORK@/package\n"
                          "   Version : 1.0\n"
                          "   Authors : %1\n"
                          "      Size : @SIZE@\n"
                          "    Signer : unsigned\n")
               .arg(s_replaced)
        << QString() << 0;
    QTest::newRow("list, an identifier with escape sequences")
        << QStringList { QStringLiteral("--list") }
        << QStringLiteral("Listing service types: Trove/Generic in @DATA@/trove/packages\n%1\n").arg(s_replaced)
        << QString() << 0;
    // The library's error text holds the identifier as it is; the tool's line does not.
    QTest::newRow("install, an error that repeats the identifier")
        << QStringList { QStringLiteral("--install"), QStringLiteral("hostile-id") } << QString()
        << QStringLiteral("Error: Installation of @WORK@/hostile-id failed: Package plugin name %1 contains invalid "
                          "characters\n")
               .arg(s_replaced)
        << 4;
}

void TestTerminal::controlCharactersReplaced()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(int, status);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Three packages serve all rows: one with hostile descriptive fields, one with a hostile
    // identifier to install, and one with that identifier already in the data directory. The last
    // is written there directly because the tool refuses to install such an identifier.
    QJsonObject plugin = pluginObject(QStringLiteral("org.example.hostile"));
    plugin.insert(QStringLiteral("Name"), s_hostile);
    plugin.insert(QStringLiteral("Authors"), QJsonArray { author(s_hostile, QString()) });
    writePackage(sandbox.workDir() + QStringLiteral("/package"), plugin, { { QStringLiteral("Comment"), s_hostile } });
    writePackage(sandbox.workDir() + QStringLiteral("/hostile-id"), pluginObject(s_hostile));
    writePackage(sandbox.dataHome() + QStringLiteral("/trove/packages/hostile"), pluginObject(s_hostile));

    const ToolRun run = sandbox.run(arguments);
    // The size depends on how the fixture's metadata is formatted, not on the package.
    const QString shown = QString(run.out).replace(
        QRegularExpression(QStringLiteral("      Size : [^\n]*\n")), QStringLiteral("      Size : @SIZE@\n"));
    QCOMPARE(shown, sandbox.expand(out));
    QCOMPARE(run.err, sandbox.expand(err));
    QCOMPARE(run.exitCode, status);
}

void TestTerminal::progressBar_data()
{
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("noColour");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("end");

    // Capture groups are the same in each pattern: 1 the word, 2 the filled cells, 3 the empty
    // cells, 4 the percentage. Here the filled cells are wrapped in the sequences for green and
    // reset. A frame starts with a carriage return to overwrite the last one and ends by erasing
    // the rest of the line.
    const QString colour = QStringLiteral("\r(\\w+) \\[\x1b\\[32m(#*)\x1b\\[0m(-*)\\] +(\\d+)%\x1b\\[K");
    const QString plain = QStringLiteral("\r(\\w+) \\[(#*)(-*)\\] +(\\d+)%\x1b\\[K");
    const QString erase = QStringLiteral("\r\x1b[K");
    QTest::newRow("install") << false << true << QStringLiteral("xterm") << false << colour << erase;
    QTest::newRow("upgrade") << true << true << QStringLiteral("xterm") << false << colour << erase;
    QTest::newRow("install, NO_COLOR") << false << true << QStringLiteral("xterm") << true << plain << erase;
    // No cursor control at all: the percentages follow each other on one line.
    QTest::newRow("install, dumb terminal") << false << true << QStringLiteral("dumb") << false
                                            << QStringLiteral("(Installing)?( ?)()(\\d+)%") << QStringLiteral("\n");
    // An empty frame pattern tells progressBar() to expect nothing at all on the terminal.
    QTest::newRow("install within half a second")
        << false << false << QStringLiteral("xterm") << false << QString() << QString();
}

void TestTerminal::progressBar()
{
    QFETCH(bool, upgrade);
    QFETCH(bool, slow);
    QFETCH(QString, term);
    QFETCH(bool, noColour);
    QFETCH(QString, frame);
    QFETCH(QString, end);

    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    addSlowHandler(sandbox);
    sandbox.setEnvironment(QStringLiteral("TERM"), term);
    // The variable is removed explicitly for the other rows, so that a value set where the tests
    // are run cannot turn the colour off.
    if (noColour)
        sandbox.setEnvironment(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    else
        sandbox.unsetEnvironment(QStringLiteral("NO_COLOR"));
    const QString source = writeLargerPackage(sandbox.workDir() + QStringLiteral("/bar"), QStringLiteral("2.0"), slow);
    // An upgrade needs an older version in place. Version 1.0 has the same identifier, is written
    // without the slow dependency and is installed through a separate run, so its output does not
    // mix with the frames checked below.
    if (upgrade) {
        const QString old = writeLargerPackage(sandbox.path(QStringLiteral("old")), QStringLiteral("1.0"), false);
        QCOMPARE(sandbox.run({ QStringLiteral("-i"), old }).exitCode, 0);
    }

    TerminalRun run;
    QVERIFY(run.isValid());
    run.setProcessEnvironment(sandbox.environment());
    run.setWorkingDirectory(sandbox.workDir());
    run.start(QStringLiteral(TROVETOOL_PATH), { upgrade ? QStringLiteral("-u") : QStringLiteral("-i"), source });
    const QString terminal = QString::fromUtf8(run.runToEnd());
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(run.readAllStandardError()), QString());
    QCOMPARE(QString::fromUtf8(run.readAllStandardOutput()),
        upgrade ? QStringLiteral("Upgrading package from file: %1\nSuccessfully upgraded %1\n").arg(source)
                : QStringLiteral("Successfully installed %1\n").arg(source));
    QCOMPARE(run.exitCode(), 0);
    if (frame.isEmpty()) {
        QCOMPARE(terminal, QString());
        return;
    }

    // Frames, each a whole bar of 50 cells for its percent, rising to 100,
    // then what removes or ends them.
    QVERIFY2(terminal.endsWith(end), terminal.toUtf8().toPercentEncoding(" []#-%").constData());
    const QString frames = terminal.chopped(end.length());
    int position = 0;
    int previous = -1;
    int count = 0;
    const QRegularExpression framePattern(frame);
    for (QRegularExpressionMatchIterator it = framePattern.globalMatch(frames); it.hasNext(); ++count) {
        const QRegularExpressionMatch match = it.next();
        // Each match must start where the one before ended, the first at 0. Together with the
        // check of position after the loop, this proves that there are no stray bytes before,
        // between or after the frames.
        QCOMPARE(match.capturedStart(), position);
        position = match.capturedEnd();
        // The dumb terminal has no bar to measure. Its pattern has an optional word, an optional
        // space and an empty group, which only keep the percentage in group 4.
        if (term != QLatin1String("dumb")) {
            QCOMPARE(match.captured(1), upgrade ? QStringLiteral("Upgrading") : QStringLiteral("Installing"));
            QCOMPARE(match.captured(2).length() + match.captured(3).length(), 50);
            // One cell stands for two percent, rounded down: 42 and 43 both give 21 filled and 29
            // empty cells, and 100 gives 50.
            QCOMPARE(match.captured(2).length(), match.captured(4).toInt() / 2);
        }
        const int percent = match.captured(4).toInt();
        // Strictly rising, so a frame that repeats a percentage fails too. Starting from -1 lets
        // the first frame be 0%.
        QVERIFY(percent > previous);
        previous = percent;
    }
    QCOMPARE(position, frames.length());
    // A single frame at 100% would pass all the other checks without showing any progress.
    QVERIFY2(count > 1, qPrintable(frames));
    QCOMPARE(previous, 100);
}

void TestTerminal::noProgressBarWithoutTerminal()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    addSlowHandler(sandbox);
    sandbox.setEnvironment(QStringLiteral("TERM"), QStringLiteral("xterm"));
    // The same slow package that makes the bar appear in progressBar(), with a capable TERM, so
    // that only the missing terminal can explain its absence.
    const QString source = writeLargerPackage(sandbox.workDir() + QStringLiteral("/bar"), QStringLiteral("2.0"), true);

    const ToolRun run = sandbox.run({ QStringLiteral("-i"), source });
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, QStringLiteral("Successfully installed %1\n").arg(source));
    QCOMPARE(run.exitCode, 0);
}

// --pack shows the share of the bytes written, as install does: a package of
// data that does not compress, large enough to take more than the bar's delay.
void TestTerminal::packProgressBar()
{
    ToolSandbox sandbox;
    QVERIFY(sandbox.isValid());
    sandbox.setEnvironment(QStringLiteral("TERM"), QStringLiteral("xterm"));
    sandbox.setEnvironment(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    const QString source
        = writePackage(sandbox.workDir() + QStringLiteral("/big"), pluginObject(QStringLiteral("big")));
    // Left uninitialised because each pass of the loop fills the whole buffer with new random data
    // before writing it. Sixteen files of 4 MiB make 64 MiB.
    QByteArray noise(4 * 1024 * 1024, Qt::Uninitialized);
    for (int i = 0; i < 16; ++i) {
        // fillRange() counts 32-bit words, not bytes, hence the division by 4.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QFile file(source + QStringLiteral("/contents/noise%1").arg(i));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(noise), qint64(noise.size()));
    }
    const QString archive = sandbox.path(QStringLiteral("big.tar.gz"));

    TerminalRun run;
    QVERIFY(run.isValid());
    run.setProcessEnvironment(sandbox.environment());
    run.setWorkingDirectory(sandbox.workDir());
    run.start(
        QStringLiteral(TROVETOOL_PATH), { QStringLiteral("--pack"), source, QStringLiteral("--pack-output"), archive });
    const QString terminal = QString::fromUtf8(run.runToEnd());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(
        QString::fromUtf8(run.readAllStandardOutput()), QStringLiteral("Packed %1 into %2\n").arg(source, archive));
    // The uncoloured form, as NO_COLOR is set above, with the percentage again in group 4.
    const QRegularExpression frame(QStringLiteral("\r(Packing) \\[(#*)(-*)\\] +(\\d+)%\x1b\\[K"));
    QVERIFY2(terminal.endsWith(QStringLiteral("\r\x1b[K")), terminal.toUtf8().toPercentEncoding(" []#-%").constData());
    // If no frame matches, this stays at -1 and the final comparison with 100 fails, so a missing
    // bar cannot pass unnoticed.
    int last = -1;
    for (QRegularExpressionMatchIterator it = frame.globalMatch(terminal); it.hasNext();) {
        const int percent = it.next().captured(4).toInt();
        QVERIFY(percent > last);
        last = percent;
    }
    QCOMPARE(last, 100);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTerminal)

#include "tst_terminal.moc"

#include "dependencyhandler_p.h"

#include "trove_debug_p.h"

#include <qtcompat_p.h>
#include <trove_config.h>

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// A URL without a scheme is served by the program named "handler".
bool isValidScheme(const QString &scheme)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*)?")));
    return pattern.match(scheme).hasMatch();
}

// A handler runs in a process group of its own, so that it is ended together
// with every process it started: when it exits (what it left running goes
// with it), when its time is up and when the install is cancelled. It is
// ended as well when the thread that started it dies without doing so (a
// killed installer), through the parent-death signal.
class HandlerProcess : public QtCompat::Process
{
public:
    HandlerProcess()
    {
        const pid_t installer = ::getpid();
        setChildProcessModifier([installer] {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The installer may have died before the request took effect.
            if (::getppid() != installer) {
                ::_exit(127);
            }
        });
    }
    ~HandlerProcess() override { endGroup(); }

    //! Remembered once it runs: processId() is 0 again once it has exited,
    //! while what it left in its group may still run.
    void noteStarted() { m_group = pid_t(processId()); }

    //! Ends the handler, if it still runs, and every process of its group.
    void endGroup()
    {
        if (m_group > 0) {
            ::kill(-m_group, SIGKILL);
        }
        if (state() != QProcess::NotRunning) {
            waitForFinished(-1);
        }
        m_group = 0;
    }

    //! Passes on what the handler wrote to the installer's own output and
    //! error, as it comes.
    void relayOutput()
    {
        writeAll(STDOUT_FILENO, readAllStandardOutput());
        writeAll(STDERR_FILENO, readAllStandardError());
    }

private:
    static void writeAll(int fd, const QByteArray &data)
    {
        for (qint64 written = 0; written < data.size();) {
            const ssize_t put = ::write(fd, data.constData() + written, size_t(data.size() - written));
            if (put < 0 && errno != EINTR) {
                return;
            }
            written += qMax<ssize_t>(put, 0);
        }
    }

    pid_t m_group = 0;
};

// How often a running handler is looked at: its output relayed, its time and
// the cancellation checked.
constexpr int HandlerPollMs = 20;
} // namespace

namespace
{
// The handler directory of the installation that this library was loaded
// from, as the install layout places it beside the library directory: an
// installed prefix finds its own handlers wherever it was installed or moved
// to, as its programs find their libraries through a relative run path. Empty
// when the loader cannot tell or no such directory exists (the build tree).
QString installedHandlerDir()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&handlerSearchDirs), &info) == 0 || !info.dli_fname) {
        return QString();
    }
    const QString libraryDir = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
    const QString handlerDir
        = QDir::cleanPath(libraryDir + QLatin1Char('/') + QStringLiteral(TROVE_HANDLER_DIR_FROM_LIBDIR));
    return !libraryDir.isEmpty() && QFileInfo(handlerDir).isDir() ? handlerDir : QString();
}
} // namespace

QStringList handlerSearchDirs()
{
    QStringList dirs;
    const QString envOverride = qEnvironmentVariable("TROVE_DEP_RESOLVERS_PATH");
    if (!envOverride.isEmpty()) {
        dirs << envOverride;
    }
    const QString installed = installedHandlerDir();
    if (!installed.isEmpty()) {
        dirs << installed;
    }
    dirs << QStringLiteral(TROVE_HANDLER_DIR);
    dirs.removeDuplicates();
    return dirs;
}

QString resolveHandler(const QString &scheme)
{
    // The scheme becomes part of a program name: nothing but a valid scheme may.
    if (!isValidScheme(scheme)) {
        return QString();
    }
    return QStandardPaths::findExecutable(scheme + QStringLiteral("handler"), handlerSearchDirs());
}

Result<void> runDependencyHandler(const QUrl &destUrl, int timeoutMs, const std::function<bool()> &isCancelled)
{
    const QString handler = resolveHandler(destUrl.scheme());
    if (handler.isEmpty()) {
        return Failure { ENOENT, QStringLiteral("No handler for the dependency %1").arg(destUrl.toString()) };
    }
    HandlerProcess process;
    process.setProgram(handler);
    process.setArguments({ destUrl.toString() });
    // Through pipes that the installer relays rather than its own output and
    // error: a process that the handler leaves behind holds only those, so
    // that "trovetool -i pkg | wc -c" ends with the install.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        return Failure { 0,
            QStringLiteral("Could not start the dependency handler %1: %2").arg(handler, process.errorString()) };
    }
    process.noteStarted();
    process.closeWriteChannel();
    const QDeadlineTimer deadline(timeoutMs);
    while (process.state() != QProcess::NotRunning) {
        process.waitForFinished(HandlerPollMs);
        process.relayOutput();
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        if (isCancelled && isCancelled()) {
            process.endGroup();
            return Failure { ECANCELED, QStringLiteral("The dependency handler %1 was stopped").arg(handler) };
        }
        if (deadline.hasExpired()) {
            process.endGroup();
            return Failure { ETIMEDOUT,
                QStringLiteral("The dependency handler %1 did not finish within %2 ms").arg(handler).arg(timeoutMs) };
        }
    }
    process.relayOutput();
    const bool exited = process.exitStatus() == QProcess::NormalExit;
    const int exitCode = process.exitCode();
    process.endGroup();
    if (!exited) {
        return Failure { 0, QStringLiteral("The dependency handler %1 crashed").arg(handler) };
    }
    if (exitCode != 0) {
        return Failure { 0, QStringLiteral("The dependency handler %1 exited with %2").arg(handler).arg(exitCode) };
    }
    return {};
}
} // namespace Trove

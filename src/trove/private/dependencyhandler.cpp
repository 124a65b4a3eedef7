#include "dependencyhandler_p.h"

#include "trove_debug_p.h"

#include <qtcompat_p.h>
#include <trove_config.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>
#include <dlfcn.h>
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

// A handler runs in a process group of its own, so that a handler that runs out
// of time is killed together with every process it started.
class HandlerProcess : public QtCompat::Process
{
public:
    HandlerProcess()
    {
        setChildProcessModifier([] { ::setpgid(0, 0); });
    }
    ~HandlerProcess() override
    {
        if (state() != QProcess::NotRunning) {
            killGroup();
        }
    }

    void killGroup()
    {
        const qint64 pid = processId();
        if (pid > 0) {
            ::kill(-static_cast<pid_t>(pid), SIGKILL);
        }
        waitForFinished(-1);
    }
};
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

bool runDependencyHandler(const QUrl &destUrl, int timeout)
{
    const QString handler = resolveHandler(destUrl.scheme());
    if (handler.isEmpty()) {
        qCWarning(TROVE_LOG) << "No handler for the dependency" << destUrl;
        return false;
    }
    HandlerProcess process;
    process.setProgram(handler);
    process.setArguments({ destUrl.toString() });
    // Forwarded, not collected: a handler may write as much as it likes.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted()) {
        qCWarning(TROVE_LOG) << "Could not start the dependency handler" << handler << process.errorString();
        return false;
    }
    if (!process.waitForFinished(timeout)) {
        qCWarning(TROVE_LOG) << "The dependency handler" << handler << "did not finish within" << timeout << "ms";
        process.killGroup();
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
} // namespace Trove

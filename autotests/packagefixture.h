// The helpers that tests of every area share: files and package trees,
// programs run, and work done as an ordinary user.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace PackageFixture
{
//! A string list from UTF-8 literals, for the rows of a table.
inline QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

//! Writes content to path, creating the directories on the way, and gives the
//! file those permissions unless they are empty.
inline bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions = {})
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return false;
    file.close();
    return !permissions || file.setPermissions(permissions);
}

//! The content of the file at path; empty when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

//! Writes content to root/relativePath, creating the directories on the way.
inline bool writeFile(const QString &root, const QString &relativePath, const QByteArray &content)
{
    return writeFile(root + QLatin1Char('/') + relativePath, content);
}

//! The files of a package besides its metadata: relative path and content.
using PackageFiles = QList<QPair<QString, QByteArray>>;

//! The script that every package of the tests carries unless it says otherwise.
inline PackageFiles mainScript()
{
    return { { QStringLiteral("contents/ui/main.qml"), QByteArrayLiteral("Item {}\n") } };
}

//! A package directory: "metadata.json" with that text (none when it is
//! null) and the files.
inline bool writePackage(const QString &dir, const QByteArray &metadata, const PackageFiles &files)
{
    bool ok = QDir().mkpath(dir);
    if (!metadata.isNull())
        ok = writeFile(dir, QStringLiteral("metadata.json"), metadata) && ok;
    for (const auto &file : files)
        ok = writeFile(dir, file.first, file.second) && ok;
    return ok;
}

//! The text of a "metadata.json" with that identifier and, unless empty, that type.
inline QByteArray metadataJson(
    const QString &pluginId, const QString &type = QString(), const QString &version = QStringLiteral("1.0"))
{
    QJsonObject root { { QStringLiteral("VPlugin"),
        QJsonObject { { QStringLiteral("Id"), pluginId }, { QStringLiteral("Name"), pluginId },
            { QStringLiteral("Version"), version } } } };
    if (!type.isEmpty())
        root.insert(QStringLiteral("TroveStructure"), type);
    return QJsonDocument(root).toJson();
}

//! A package at dir: metadata.json and contents/ui/main.qml.
inline bool writePackage(const QString &dir, const QString &pluginId, const QString &type = QString())
{
    return writePackage(dir, metadataJson(pluginId, type), mainScript());
}

//! A "contents.rcc" of 20 bytes that Qt registers, and whose root then sends
//! every look-up far outside the file: the programs that loaded a package
//! holding it crashed.
inline QByteArray crashingResource()
{
    return QByteArray("qres", 4)
        + QByteArray::fromHex("00000002"
                              "00000001"
                              "0000000c"
                              "00000010");
}

//! Runs program with arguments in workingDirectory; true on exit status 0.
inline bool run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "failed:" << program << arguments << process.readAllStandardOutput();
        return false;
    }
    return true;
}

/**
 * What work() returned in a child process that runs as an ordinary user
 * ("nobody") when this one is root, so that a test sees permissions refuse
 * what they refuse an ordinary user; without root the child runs as this
 * user. The child's messages do not reach the test log: they come back in
 * messages, and the caller checks what it expects of them. ran is false when the
 * child could not run or report.
 */
struct ChildOutcome
{
    bool ran = false;
    QByteArray result;
    QStringList messages;
};

inline ChildOutcome runAsOrdinaryUser(const std::function<QByteArray()> &work)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        // The groups first: root's own would otherwise stay with the child.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        static QStringList messages;
        qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { messages.append(message); });
        // The result, then each message, each as its size, a colon and its bytes.
        const auto framed = [](const QByteArray &part) { return QByteArray::number(part.size()) + ':' + part; };
        QByteArray report = framed(work());
        for (const QString &message : qAsConst(messages))
            report += framed(message.toUtf8());
        qsizetype written = 0;
        while (written < report.size()) {
            const ssize_t step = ::write(channel[1], report.constData() + written, size_t(report.size() - written));
            if (step <= 0)
                ::_exit(4);
            written += step;
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray report;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, int(got));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    QList<QByteArray> parts;
    for (qsizetype at = 0; at < report.size();) {
        const qsizetype colon = report.indexOf(':', at);
        if (colon < 0)
            return {};
        const qsizetype size = report.mid(at, colon - at).toLongLong();
        parts.append(report.mid(colon + 1, size));
        at = colon + 1 + size;
    }
    if (parts.isEmpty())
        return {};
    ChildOutcome outcome;
    outcome.ran = true;
    outcome.result = parts.takeFirst();
    for (const QByteArray &message : qAsConst(parts))
        outcome.messages.append(QString::fromUtf8(message));
    return outcome;
}

//! The n-th generic data location (0: the user's own).
inline QString dataLocation(int n)
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).value(n);
}

//! Records the messages of one logging category while it lives, and passes
//! them on to the handler that was installed before (QTest's, so that
//! ignoreMessage() keeps working).
class MessageLog
{
public:
    explicit MessageLog(const char *category = "trove")
        : m_category(category)
        , m_previous(qInstallMessageHandler(&MessageLog::handle))
    {
        s_current = this;
    }
    ~MessageLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    Q_DISABLE_COPY(MessageLog)

    QStringList messages(QtMsgType type) const { return m_messages.value(type); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category && s_current->m_category == context.category)
            s_current->m_messages[type].append(message);
        if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, message);
    }

    inline static MessageLog *s_current = nullptr;
    const QByteArray m_category;
    const QtMessageHandler m_previous;
    QHash<QtMsgType, QStringList> m_messages;
};
} // namespace PackageFixture

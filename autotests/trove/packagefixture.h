// Small helpers that build package trees and archives for the tests.
#pragma once

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace PackageFixture
{
//! Writes content to root/relativePath, creating the directories on the way.
inline bool writeFile(const QString &root, const QString &relativePath, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + relativePath;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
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
    return writeFile(dir, QStringLiteral("metadata.json"), metadataJson(pluginId, type))
        && writeFile(dir, QStringLiteral("contents/ui/main.qml"), "Item {}\n");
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

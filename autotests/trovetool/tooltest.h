#pragma once

#include "packagefixture.h"

#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What one run of trovetool wrote and how it ended.
struct ToolRun
{
    QString out;
    QString err;
    int exitCode = -1;
    bool crashed = false;
};

/**
 * A scratch home for runs of the built trovetool: its own user data directory
 * ("data"), system data directory ("system-data", followed by /usr/share for
 * the MIME database), working directory ("work"), TMPDIR ("tmp") and an empty
 * plug-in path, so
 * that every case starts from nothing installed and no structure plug-in.
 * Warnings come out as their bare message; the library's own log is off, so
 * that the tool's texts can be compared exactly.
 */
class ToolSandbox
{
public:
    ToolSandbox();

    bool isValid() const;
    //! root/relative; the directory structure above is created at construction.
    QString path(const QString &relative = QString()) const;
    QString dataHome() const { return path(QStringLiteral("data")); }
    QString systemData() const { return path(QStringLiteral("system-data")); }
    QString workDir() const { return path(QStringLiteral("work")); }
    //! The runs' TMPDIR, so that what they leave there shows.
    QString tmpDir() const { return path(QStringLiteral("tmp")); }

    //! text with @ROOT@, @DATA@ and @WORK@ replaced by the sandbox's directories,
    //! and @QTPLUGINS@ by Qt's own plug-in directory.
    QString expand(QString text) const;
    QStringList expand(QStringList list) const;

    void setEnvironment(const QString &name, const QString &value);
    void unsetEnvironment(const QString &name);
    //! What runs of the tool get, for other programs that run it.
    QProcessEnvironment environment() const { return m_environment; }
    void setPluginDirectories(const QStringList &directories);

    ToolRun run(const QStringList &arguments) const;
    ToolRun run(const QStringList &arguments, const QString &workingDirectory) const;
    //! Starts trovetool in the work directory without waiting for it.
    void start(QProcess &process, const QStringList &arguments) const;
    //! A run whose standard output goes to outputFile (such as /dev/full).
    ToolRun runWithOutputTo(const QStringList &arguments, const QString &outputFile) const;
    //! A run whose standard input is inputFile.
    ToolRun runWithInputFrom(const QStringList &arguments, const QString &inputFile) const;

private:
    ToolRun run(const QStringList &arguments, const QString &workingDirectory, const QString &outputFile,
        const QString &inputFile = QString()) const;

    QTemporaryDir m_root;
    QProcessEnvironment m_environment;
};

//! Writes a package into directory: metadata.json with the given "VPlugin"
//! object (and top-level keys), and contents/ui/main.qml. Returns directory.
QString writePackage(const QString &directory, const QJsonObject &plugin, const QJsonObject &topLevel = QJsonObject());

//! A "VPlugin" object with an id, a name, a description and a version.
QJsonObject pluginObject(const QString &id, const QString &version = QStringLiteral("1.0"));

//! An entry of the "Authors" list of a "VPlugin" object.
QJsonObject author(const QString &name, const QString &email);

//! The bytes of the files below directory, as --show counts them.
qint64 filesSize(const QString &directory);

//! The identifier of the package that cleanPackageMetadata() describes.
QString cleanPackageId();

//! The metadata.json of a package that lints clean (every field, an SPDX
//! licence, a reverse-domain identifier), with the "VPlugin" keys changed (a
//! null value removes the key) and top-level keys added.
QByteArray cleanPackageMetadata(
    const QJsonObject &changes = QJsonObject(), const QJsonObject &topLevel = QJsonObject());

/**
 * Builds the package directory at root: metadata.json (unless metadataText is
 * empty), contents/ui/main.qml, and the entries, each "<kind> <path>":
 * f (file, "f <path> = <content>" for one with that content), x (executable),
 * u (set-uid), g (set-gid), d (directory), p (FIFO),
 * "l <path> -> <target>" (symbolic link), or r (removes what is at path).
 */
bool buildPackage(const QString &root, const QByteArray &metadataText, const QStringList &entries = QStringList());

/*
 * Runs the built trovetool as a child process in a temporary directory tree and writes the
 * packages it works on. The constructor fills m_environment and the setters edit that copy; a run
 * takes it as it stands at its start, so a change must come before the run it is meant for. The
 * public ways to run and wait all end in the private run() with four parameters, which returns
 * both output channels and the exit state as a ToolRun. The free functions write package
 * directories, from a minimal one to one with links, FIFOs and special mode bits.
 */
#include "tooltest.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <qtcompat_p.h>

#include <algorithm>

#include <sys/stat.h>

ToolSandbox::ToolSandbox()
    : m_environment(QProcessEnvironment::systemEnvironment())
{
    // The work directory must exist before a run, since QProcess cannot start a program in a
    // directory that is missing. Nothing is put into no-plugins, which QT_PLUGIN_PATH names below.
    for (const char *directory : { "home", "data", "system-data", "config", "cache", "work", "tmp", "no-plugins" })
        QDir(m_root.path()).mkpath(QString::fromLatin1(directory));
    m_environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    m_environment.insert(QStringLiteral("XDG_DATA_DIRS"), systemData() + QStringLiteral(":/usr/share"));
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    m_environment.insert(QStringLiteral("TMPDIR"), tmpDir());
    m_environment.insert(QStringLiteral("QT_PLUGIN_PATH"), path(QStringLiteral("no-plugins")));
    m_environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{message}"));
    m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("trove=false"));
    m_environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // The environment began as a copy of the caller's, so what is not overwritten above would
    // reach the tool. LANGUAGE could choose a translation in spite of LC_ALL.
    m_environment.remove(QStringLiteral("LANGUAGE"));
    m_environment.remove(QStringLiteral("TROVE_DEP_RESOLVERS_PATH"));
}

bool ToolSandbox::isValid() const
{
    return m_root.isValid();
}

QString ToolSandbox::path(const QString &relative) const
{
    // An empty relative gives the root without a trailing slash, the form that expand() puts in
    // place of @ROOT@.
    return relative.isEmpty() ? m_root.path() : m_root.path() + QLatin1Char('/') + relative;
}

QString ToolSandbox::expand(QString text) const
{
    // Works on the by-value copy, one marker after the other: "@WORK@/package" becomes the root
    // followed by "/work/package".
    return text.replace(QStringLiteral("@ROOT@"), path())
        .replace(QStringLiteral("@DATA@"), dataHome())
        .replace(QStringLiteral("@WORK@"), workDir())
        .replace(QStringLiteral("@QTPLUGINS@"), QtCompat::pluginsPath());
}

QStringList ToolSandbox::expand(QStringList list) const
{
    for (QString &item : list)
        item = expand(item);
    return list;
}

void ToolSandbox::setEnvironment(const QString &name, const QString &value)
{
    m_environment.insert(name, value);
}

void ToolSandbox::unsetEnvironment(const QString &name)
{
    m_environment.remove(name);
}

void ToolSandbox::setPluginDirectories(const QStringList &directories)
{
    // Replaces the whole search path, so the empty directory set by the constructor drops out of
    // it.
    setEnvironment(QStringLiteral("QT_PLUGIN_PATH"), directories.join(QLatin1Char(':')));
}

ToolRun ToolSandbox::run(const QStringList &arguments) const
{
    return run(arguments, workDir());
}

// The caller owns process and must keep it alive until the program has ended, as the destructor of
// QProcess kills a program that still runs.
void ToolSandbox::start(QProcess &process, const QStringList &arguments) const
{
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(workDir());
    process.start(QStringLiteral(TROVETOOL_PATH), arguments);
}

ToolRun ToolSandbox::run(const QStringList &arguments, const QString &workingDirectory) const
{
    return run(arguments, workingDirectory, QString());
}

ToolRun ToolSandbox::runWithOutputTo(const QStringList &arguments, const QString &outputFile) const
{
    return run(arguments, workDir(), outputFile);
}

ToolRun ToolSandbox::runWithInputFrom(const QStringList &arguments, const QString &inputFile) const
{
    return run(arguments, workDir(), QString(), inputFile);
}

ToolRun ToolSandbox::run(const QStringList &arguments, const QString &workingDirectory, const QString &outputFile,
    const QString &inputFile) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setWorkingDirectory(workingDirectory);
    // Redirection has to be set before start(). With an output file, nothing is left for QProcess
    // to read, so ToolRun::out stays empty.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    process.start(QStringLiteral(TROVETOOL_PATH), arguments);
    ToolRun result;
    // False after 60 seconds, but also when the program could not be started; both count as
    // crashed. The second wait lets the killed process end before its output is read.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.crashed = true;
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.exitCode = process.exitCode();
    // Keeps the mark of a timeout and adds death by a signal. The exit code means something only
    // when crashed is false.
    result.crashed = result.crashed || process.exitStatus() != QProcess::NormalExit;
    return result;
}

QString writePackage(const QString &directory, const QJsonObject &plugin, const QJsonObject &topLevel)
{
    QJsonObject metadata = topLevel;
    // Inserted after the copy of topLevel, so plugin wins over a "VPlugin" key in there.
    metadata.insert(QStringLiteral("VPlugin"), plugin);
    PackageFixture::writePackage(directory, QJsonDocument(metadata).toJson(),
        { { QStringLiteral("contents/ui/main.qml"), QByteArrayLiteral("import QtQuick 2.0\nItem {}\n") } });
    return directory;
}

QJsonObject pluginObject(const QString &id, const QString &version)
{
    return QJsonObject { { QStringLiteral("Id"), id }, { QStringLiteral("Name"), QStringLiteral("Package %1").arg(id) },
        { QStringLiteral("Description"), QStringLiteral("A package for the tests") },
        { QStringLiteral("Version"), version } };
}

QJsonObject author(const QString &name, const QString &email)
{
    return QJsonObject { { QStringLiteral("Name"), name }, { QStringLiteral("Email"), email } };
}

qint64 filesSize(const QString &directory)
{
    qint64 size = 0;
    // Without QDir::Hidden, dot files are not counted, and linked directories are not entered.
    QDirIterator it(directory, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        size += it.fileInfo().size();
    }
    return size;
}

namespace
{
bool makeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    file.close();
    // A chmod() after the write gives exactly the wanted mode: the umask does not cut it down, and
    // no later write can clear a set-uid or set-gid bit.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// One entry of buildPackage().
bool makeEntry(const QString &root, const QString &entry)
{
    // The entry must not be empty. "f a = b = c" splits into kind f, path "a" and target "b = c",
    // since the second section runs to the end.
    const QChar kind = entry.at(0);
    const QString separator = kind == QLatin1Char('l') ? QStringLiteral(" -> ") : QStringLiteral(" = ");
    const QString path = entry.mid(2).section(separator, 0, 0);
    const QString target = entry.mid(2).section(separator, 1);
    const QString full = root + QLatin1Char('/') + path;
    if (!QDir().mkpath(QFileInfo(full).path()))
        return false;
    switch (kind.unicode()) {
    case 'f':
        // An empty content after " = " counts as none, so such an entry also gets "data\n".
        return makeFile(full, target.isEmpty() ? QByteArray("data\n") : target.toUtf8());
    case 'x':
        return makeFile(full, "#!/bin/sh\n", 0755);
    case 'u':
        return makeFile(full, "#!/bin/sh\n", 04755);
    case 'g':
        return makeFile(full, "#!/bin/sh\n", 02755);
    case 'd':
        return QDir().mkpath(full);
    case 'p':
        return ::mkfifo(QFile::encodeName(full).constData(), 0644) == 0;
    case 'l':
        // The target is stored as written, so it may be missing, and a relative one starts from
        // the link's own directory.
        return QFile::link(target, full);
    case 'r':
        return QFile::remove(full);
    default:
        return false;
    }
}
} // namespace

QString cleanPackageId()
{
    return QStringLiteral("org.example.lint");
}

QByteArray cleanPackageMetadata(const QJsonObject &changes, const QJsonObject &topLevel)
{
    QJsonObject plugin = pluginObject(cleanPackageId());
    plugin.insert(QStringLiteral("License"), QStringLiteral("GPL-2.0-or-later"));
    plugin.insert(
        QStringLiteral("Authors"), QJsonArray { author(QStringLiteral("Ada"), QStringLiteral("ada@example.org")) });
    // Applied after the defaults so that they win: "License" set to "MIT" replaces the GPL entry
    // above.
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value().isNull())
            plugin.remove(it.key());
        else
            plugin.insert(it.key(), it.value());
    }
    QJsonObject document = topLevel;
    document.insert(QStringLiteral("VPlugin"), plugin);
    return QJsonDocument(document).toJson();
}

bool buildPackage(const QString &root, const QByteArray &metadataText, const QStringList &entries)
{
    if (!makeFile(root + QStringLiteral("/contents/ui/main.qml"), "import QtQuick 2.0\nItem {}\n"))
        return false;
    if (!metadataText.isEmpty() && !makeFile(root + QStringLiteral("/metadata.json"), metadataText))
        return false;
    // Entries are made in list order, after the two standard files, so that "r
    // contents/ui/main.qml" finds something to remove. The first entry that fails ends the build
    // with false.
    return std::all_of(
        entries.cbegin(), entries.cend(), [&root](const QString &entry) { return makeEntry(root, entry); });
}

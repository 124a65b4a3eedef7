#include "commands.h"
#include "options.h"
#include "progressbar.h"

#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagestructure.h>
#include <trove/private/packagetypes_p.h>

#include <vcoreaddons/vjob.h>
#include <vi18n/vlocalizedstring.h>

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <functional>

namespace Trove
{
namespace
{
// What the user asked to remove or upgrade, as typed; an empty argument names
// the directory it stands for, the current one.
QString requestedName(const PackageToolPrivate &tool)
{
    const QCommandLineParser *parser = tool.parser;
    const QString given = parser->value(parser->isSet(Options::remove()) ? Options::remove() : Options::upgrade());
    return given.isEmpty() ? tool.packageFile : given;
}

// Points the installer at the package that the remove or upgrade argument
// names and returns that package's plug-in id: the argument's own id when it
// holds a package, else the id of the installed package it names. An archive
// is read for its metadata alone: binding a package to it would extract it.
QString pluginNameToRemove(PackageToolPrivate &tool)
{
    const bool archive = QFileInfo(tool.packageFile).isFile();
    QString pkgPath;
    if (!archive) {
        for (const QString &type : qAsConst(tool.pluginTypes)) {
            Package typed = PackageLoader::self()->loadPackage(type);
            typed.setPath(tool.package);
            if (typed.isValid()) {
                pkgPath = typed.path();
                if (pkgPath.isEmpty() && !tool.packageFile.isEmpty())
                    pkgPath = tool.packageFile;
            }
        }
    }
    if (pkgPath.isEmpty())
        pkgPath = tool.package;

    tool.installer.setDefaultPackageRoot(tool.packageRoot);
    if (!archive) {
        if (tool.parser->isSet(Options::upgrade()))
            tool.installer.setPath(tool.package);
        tool.installer.setPath(pkgPath);
    }
    const VPluginMetaData archived = archive ? packageMetadataAt(tool.packageFile) : VPluginMetaData();

    if (!tool.parser->isSet(Options::type())) {
        const QStringList declared = readTroveTypes(archive ? archived : tool.installer.metadata());
        for (const QString &type : declared) {
            if (!tool.pluginTypes.contains(type))
                tool.pluginTypes.append(type);
        }
    }

    QString pluginName;
    if (archive) {
        tool.metadata = archived;
        return archived.isValid() ? archived.pluginId() : QString();
    }
    if (tool.installer.isValid()) {
        tool.metadata = tool.installer.metadata();
        pluginName = tool.metadata.isValid() ? tool.metadata.pluginId() : tool.package;
    }
    if (QFile::exists(tool.packageFile)) {
        tool.installer.setPath(tool.packageFile);
        if (tool.installer.isValid() && tool.installer.metadata().isValid())
            pluginName = tool.installer.metadata().pluginId();
    }
    return pluginName;
}

// How a failed job is reported: the message, filled in with the package file
// and the job's error text, and the exit status.
struct Failure
{
    VLocalizedString message;
    int status;
};

Failure installationFailure()
{
    return { vi18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2"), 4 };
}

Failure uninstallationFailure()
{
    return { vi18nd(TROVE_TRANSLATION_DOMAIN, "Error: Uninstallation of %1 failed: %2"), 7 };
}

// Ends the run once job delivers its result: with success on standard output
// and status 0, or with the failure that failureFor() gives for its error,
// naming the package as shownName. A wait for the package root's lock given
// up ends any command with status 4.
void finishWithJob(PackageToolPrivate &tool, VJob *job, const QString &success, const QString &shownName,
    const std::function<Failure(int error)> &failureFor)
{
    QObject::connect(job, &VJob::result, [&tool, success, shownName, failureFor](VJob *finished) {
        if (finished->error() == 0) {
            tool.coutput(success);
            tool.finish(0);
            return;
        }
        const Failure failure = failureFor(finished->error());
        tool.cerror(failure.message.subs(shownName).subs(finished->errorText()).toString());
        tool.finish(finished->error() == Package::LockTimeoutError ? 4 : failure.status);
    });
}

CommandStatus upgrade(PackageToolPrivate &tool, const QString &pluginName)
{
    tool.installer.setPath(pluginName);
    tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading package from file: %1", tool.packageFile));
    // One job: the new version is staged in the root and the old one dropped
    // only once the new one is in place.
    auto *job = new PackageJob(&tool.installer);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading"));
    job->replace(tool.packageFile, tool.packageRoot);
    // Only a failure to move the old version aside is the removal's.
    finishWithJob(tool, job, i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully upgraded %1", tool.packageFile),
        tool.packageFile, [](int error) {
            return error == Package::OldVersionRemovalError ? uninstallationFailure() : installationFailure();
        });
    return std::nullopt;
}

CommandStatus remove(PackageToolPrivate &tool, const QString &pluginName)
{
    tool.installer.setPath(pluginName);
    // The failure names the package removed, which the argument may not.
    finishWithJob(tool, tool.installer.uninstall(pluginName, tool.packageRoot),
        i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully uninstalled %1", tool.packageFile),
        tool.packageFile.isEmpty() ? pluginName : tool.packageFile, [](int) { return uninstallationFailure(); });
    return std::nullopt;
}
} // namespace

// The job is made here, not by the installer's structure, so that the progress
// bar listens before the work starts: the job works inside the call that asks
// for it. An empty root is the user's own, as for Package::install().
CommandStatus installCommand(PackageToolPrivate &tool)
{
    const QString root = tool.packageRoot.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/')
            + tool.installer.defaultPackageRoot()
        : tool.packageRoot;
    auto *job = new PackageJob(&tool.installer);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Installing"));
    job->install(tool.packageFile, root);
    finishWithJob(tool, job, i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully installed %1", tool.packageFile),
        tool.packageFile, [](int) { return installationFailure(); });
    return std::nullopt;
}

CommandStatus removeOrUpgradeCommand(PackageToolPrivate &tool)
{
    const bool upgrading = tool.parser->isSet(Options::upgrade());
    const QString pluginName = pluginNameToRemove(tool);
    // The installed check asks the loader's own search, whatever root was given.
    const QStringList installed = tool.packages(tool.pluginTypes, QString());
    if (pluginName.isEmpty() || !installed.contains(pluginName)) {
        const QString shownName = pluginName.isEmpty() ? requestedName(tool) : pluginName;
        tool.coutput(i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Plugin %1 is not installed.", shownName));
        return 2;
    }
    return upgrading ? upgrade(tool, pluginName) : remove(tool, pluginName);
}
} // namespace Trove

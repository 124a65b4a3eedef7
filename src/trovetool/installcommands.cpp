#include "commands.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "progressbar.h"
#include "signing.h"
#include "target.h"

#include <trove/packagejob.h>
#include <trove/publickey.h>

#include <vcoreaddons/vjob.h>
#include <vi18n/vlocalizedstring.h>

#include <QDir>

#include <variant>

namespace Trove
{
namespace
{
// A wait for the package root's lock given up ends any command with status 4;
// a signature's failure with its own, and with what the user may do about it.
CommandResult jobFailure(
    ToolStatus status, const VLocalizedString &text, const QString &name, VJob *job, bool allowUnsignedGiven = false)
{
    const int error = job->error();
    if (error == Package::LockTimeoutError)
        status = ToolStatus::InstallFailed;
    const QString reason = Signing::withHint(job->errorText(), Signing::installHint(error, allowUnsignedGiven));
    return { Signing::exitStatus(error).value_or(status), text.subs(name).subs(reason).toString(), error };
}

CommandResult installationFailure(const QString &name, VJob *job, bool allowUnsignedGiven)
{
    return jobFailure(ToolStatus::InstallFailed,
        vi18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2"), name, job, allowUnsignedGiven);
}

// What the run's options ask of signatures, onto the job; keys is what
// --trusted-key named, read before the job was made.
void setSignatureOptions(const ToolOptions &options, const QList<PublicKey> &keys, PackageJob *job)
{
    job->setTrustedKeys(keys);
    if (options.isSet(Option::Signature))
        job->setSignatureFile(QDir::current().absoluteFilePath(options.value(Option::Signature)));
    job->setRequireSignature(options.isSet(Option::RequireSignature));
    job->setAllowUnsigned(options.isSet(Option::AllowUnsigned));
    job->setAcceptNewKey(options.isSet(Option::AcceptNewKey));
    job->setAllowDowngrade(options.isSet(Option::AllowDowngrade));
}

// The keys of --trusted-key, or the failure of one that cannot be read.
std::variant<QList<PublicKey>, CommandResult> trustedKeyArguments(const ToolOptions &options)
{
    const Signing::KeyArguments given = Signing::readKeyArguments(options.values(Option::TrustedKey));
    if (!given.error.isEmpty()) {
        return CommandResult(ToolStatus::UnreadableSignature, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1", given.error),
            int(Package::UnreadableSignatureError));
    }
    return given.keys;
}

CommandResult uninstallationFailure(const QString &name, VJob *job)
{
    return jobFailure(ToolStatus::RemovalFailed,
        vi18nd(TROVE_TRANSLATION_DOMAIN, "Error: Uninstallation of %1 failed: %2"), name, job);
}

// A type that no structure serves has no package root: without -p the package
// would go into the data location itself, where it can be neither listed nor
// removed.
std::optional<CommandResult> refuseRootlessInstall(
    const ToolOptions &options, const PackageTarget &target, const QString &name)
{
    if (options.isSet(Option::PackageRoot) || !target.package.defaultPackageRoot().isEmpty())
        return std::nullopt;
    return CommandResult(ToolStatus::InstallFailed,
        i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2", name,
            i18nd(TROVE_TRANSLATION_DOMAIN,
                "the package type %1 has no package root; choose a type that --list-types names, or give a "
                "package root with -p",
                target.type)));
}

// What the user asked to remove or upgrade: the plug-in id of the package
// that the argument holds, else the argument as given (an upgrade names the
// directory it resolved; an empty argument stands for the current one).
QString requestedId(const PackageArgument &argument, bool upgrading)
{
    const VPluginMetaData metadata = argument.metadata();
    if (metadata.isValid() && !metadata.pluginId().isEmpty())
        return metadata.pluginId();
    if (upgrading && argument.exists())
        return argument.file;
    return argument.given.isEmpty() ? argument.file : argument.given;
}

// The target whose root holds pluginId and takes the change, or why there is none.
std::variant<PackageTarget, CommandResult> installedTarget(
    const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    const QList<PackageTarget> holding = targetsHolding(options, target, pluginId);
    if (holding.size() > 1)
        return severalTypesHold(pluginId, holding);
    if (holding.isEmpty()) {
        return CommandResult(
            ToolStatus::NotInstalled, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Plugin %1 is not installed.", pluginId));
    }
    if (holding.first().noRoot)
        return *holding.first().noRoot;
    return holding.first();
}
} // namespace

// The job is made here, not by the installer's structure, so that the progress
// bar listens before the work starts: the job works inside the call that asks
// for it.
CommandOutcome installCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    // A name that leads nowhere is still named in the error, as an absolute path.
    const QString source = argument.file.isEmpty() ? QDir::current().absoluteFilePath(argument.given) : argument.file;
    if (const std::optional<CommandResult> refused = refuseRootlessInstall(options, target, source))
        return *refused;
    if (target.noRoot)
        return *target.noRoot;

    const std::variant<QList<PublicKey>, CommandResult> keys = trustedKeyArguments(options);
    if (const CommandResult *failure = std::get_if<CommandResult>(&keys))
        return *failure;

    StartedJob started;
    started.package = PackageTarget::jobPackage();
    auto *job = new PackageJob(started.package.get());
    setSignatureOptions(options, std::get<QList<PublicKey>>(keys), job);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Installing"));
    job->install(source, target.root);
    started.job = job;
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully installed %1", source);
    started.failure = [source, allowUnsigned = options.isSet(Option::AllowUnsigned)](
                          VJob *failed) { return installationFailure(source, failed, allowUnsigned); };
    return started;
}

CommandOutcome upgradeCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    const QString pluginId = requestedId(argument, true);
    if (const std::optional<CommandResult> refused = refuseRootlessInstall(options, target, argument.file))
        return *refused;
    // Said before the lookup: without a data home, no root of any type can take it.
    if (target.noRoot)
        return *target.noRoot;
    const std::variant<PackageTarget, CommandResult> found = installedTarget(options, target, pluginId);
    if (const CommandResult *failure = std::get_if<CommandResult>(&found))
        return *failure;
    const PackageTarget &installed = std::get<PackageTarget>(found);

    const std::variant<QList<PublicKey>, CommandResult> keys = trustedKeyArguments(options);
    if (const CommandResult *failure = std::get_if<CommandResult>(&keys))
        return *failure;

    Output::success(i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading package from file: %1", argument.file));
    // One job: the new version is staged in the root and the old one dropped
    // only once the new one is in place.
    StartedJob started;
    started.package = PackageTarget::jobPackage();
    auto *job = new PackageJob(started.package.get());
    setSignatureOptions(options, std::get<QList<PublicKey>>(keys), job);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading"));
    job->replace(argument.file, installed.root);
    started.job = job;
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully upgraded %1", argument.file);
    // Only a failure to move the old version aside is the removal's.
    started.failure = [source = argument.file, allowUnsigned = options.isSet(Option::AllowUnsigned)](VJob *failed) {
        return failed->error() == Package::OldVersionRemovalError ? uninstallationFailure(source, failed)
                                                                  : installationFailure(source, failed, allowUnsigned);
    };
    return started;
}

CommandOutcome removeCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    const QString pluginId = requestedId(argument, false);
    if (target.noRoot)
        return *target.noRoot;
    const std::variant<PackageTarget, CommandResult> found = installedTarget(options, target, pluginId);
    if (const CommandResult *failure = std::get_if<CommandResult>(&found))
        return *failure;
    const PackageTarget &installed = std::get<PackageTarget>(found);

    StartedJob started;
    started.package = PackageTarget::jobPackage();
    started.package->setPath(pluginId);
    started.job = started.package->uninstall(pluginId, installed.root);
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully uninstalled %1", pluginId);
    started.failure = [pluginId](VJob *failed) { return uninstallationFailure(pluginId, failed); };
    return started;
}
} // namespace Trove

#include "commands.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "progressbar.h"
#include "signing.h"
#include "target.h"

#include <trove/packagejob.h>
#include <trove/packageloader.h>
#include <trove/packagestagingdirectory.h>
#include <trove/publickey.h>

#include <vcoreaddons/vjob.h>
#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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
// --trusted-key named, read before the job was made. A structure that makes a
// job of its own decides for itself.
void setSignatureOptions(const ToolOptions &options, const QList<PublicKey> &keys, VJob *started)
{
    auto *job = qobject_cast<PackageJob *>(started);
    if (!job)
        return;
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

// An argument with a scheme other than "file:" names nothing that an install
// can read: the tool installs files and directories, and downloads nothing.
std::optional<CommandResult> refuseUrl(const PackageArgument &argument)
{
    const QUrl url(argument.given);
    if (!argument.given.contains(QLatin1String("://")) || url.scheme().size() < 2 || url.isLocalFile()
        || argument.exists())
        return std::nullopt;
    return CommandResult(ToolStatus::InstallFailed,
        i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2", argument.given,
            i18nd(TROVE_TRANSLATION_DOMAIN,
                "%1 is a URL, and trovetool installs only files and directories; download the package and install "
                "the file",
                argument.given)));
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

//! The archive of -i -, read from standard input into a staging directory
//! of the root that it installs into.
struct StandardInputArchive
{
    std::shared_ptr<PackageStagingDirectory> staging;
    QString file;
};

CommandResult standardInputFailure(const QString &reason)
{
    return { ToolStatus::InstallFailed,
        i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Installation of %1 failed: %2",
            i18nd(TROVE_TRANSLATION_DOMAIN, "the archive from standard input"), reason) };
}

// The name by which the installer knows the format, from the archive's first
// bytes: a file of no known name would be taken for the plain gzip (or bzip2,
// xz) file that its MIME type names, which no package is.
QString archiveSuffix(const QByteArray &head)
{
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return QStringLiteral(".zip");
    if (head.startsWith("\x1f\x8b"))
        return QStringLiteral(".tar.gz");
    if (head.startsWith("BZh"))
        return QStringLiteral(".tar.bz2");
    if (head.startsWith(QByteArray("\xfd"
                                   "7zXZ\0",
            6)))
        return QStringLiteral(".tar.xz");
    if (head.mid(257, 5) == "ustar")
        return QStringLiteral(".tar");
    return QString();
}

// Reads from standard input until buffer is full or the input ends; the bytes
// read, or -1 with errno set.
ssize_t readInput(char *buffer, size_t size)
{
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(STDIN_FILENO, buffer + filled, size - filled);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        filled += size_t(got);
    }
    return ssize_t(filled);
}

// In the package root, as the install extracts it there: the same file
// system, no TMPDIR, and what a killed run leaves is deleted by the next
// change of the root. Bounded as the extraction is, so that an endless
// stream cannot fill the disk.
std::variant<StandardInputArchive, CommandResult> readStandardInput(const QString &root)
{
    if (::isatty(STDIN_FILENO)) {
        return standardInputFailure(i18nd(TROVE_TRANSLATION_DOMAIN,
            "standard input is a terminal; give -i - an archive through a pipe or a redirection"));
    }
    static char buffer[64 * 1024];
    ssize_t got = readInput(buffer, sizeof buffer);
    if (got < 0)
        return standardInputFailure(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Could not read standard input: %1", errnoText(errno)));
    if (got == 0)
        return standardInputFailure(i18nd(TROVE_TRANSLATION_DOMAIN, "standard input holds no archive"));

    if (!QFileInfo(root).isDir() && !QDir().mkpath(root)) {
        return standardInputFailure(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Could not create package root directory: %1", root));
    }
    StandardInputArchive archive { std::make_shared<PackageStagingDirectory>(root), QString() };
    if (!archive.staging->isValid())
        return standardInputFailure(archive.staging->errorString());
    archive.file = archive.staging->path() + QStringLiteral("/standard-input")
        + archiveSuffix(QByteArray::fromRawData(buffer, int(got)));
    const int out = ::open(QFile::encodeName(archive.file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0)
        return standardInputFailure(QStringLiteral("%1: %2").arg(archive.file, errnoText(errno)));
    const qint64 bound = PackageJob::maximumExtractedSize();
    qint64 total = 0;
    QString reason;
    while (got > 0 && reason.isEmpty()) {
        total += got;
        if (total > bound) {
            reason = i18nd(TROVE_TRANSLATION_DOMAIN, "the archive is larger than %1 bytes, the most a package may take",
                QString::number(bound));
        }
        for (ssize_t written = 0; reason.isEmpty() && written < got;) {
            const ssize_t put = ::write(out, buffer + written, size_t(got - written));
            if (put < 0 && errno != EINTR)
                reason = QStringLiteral("%1: %2").arg(archive.file, errnoText(errno));
            written += qMax<ssize_t>(put, 0);
        }
        got = reason.isEmpty() ? readInput(buffer, sizeof buffer) : 0;
        if (got < 0)
            reason = i18nd(TROVE_TRANSLATION_DOMAIN, "Could not read standard input: %1", errnoText(errno));
    }
    if (::close(out) != 0 && reason.isEmpty())
        reason = QStringLiteral("%1: %2").arg(archive.file, errnoText(errno));
    if (!reason.isEmpty())
        return standardInputFailure(reason);
    return archive;
}

} // namespace

// Install, upgrade and remove go through the type's structure, so that one
// that makes its own jobs is honoured by every command. A job's work starts
// when the event loop runs: what is set on it and connected to it right after
// the call takes part.
CommandOutcome installCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    if (const std::optional<CommandResult> refused = refuseUrl(argument))
        return *refused;
    const bool fromStandardInput = argument.given == QLatin1String("-");
    // A name that leads nowhere is still named in the error, as an absolute path.
    QString source = argument.file.isEmpty() ? QDir::current().absoluteFilePath(argument.given) : argument.file;
    if (fromStandardInput)
        source = i18nd(TROVE_TRANSLATION_DOMAIN, "the archive from standard input");
    if (const std::optional<CommandResult> refused = refuseRootlessInstall(options, target, source))
        return *refused;
    if (target.noRoot)
        return *target.noRoot;

    const std::variant<QList<PublicKey>, CommandResult> keys = trustedKeyArguments(options);
    if (const CommandResult *failure = std::get_if<CommandResult>(&keys))
        return *failure;

    StartedJob started;
    QString file = source;
    QString root = target.root;
    started.package = target.jobPackage();
    if (fromStandardInput) {
        std::variant<StandardInputArchive, CommandResult> read = readStandardInput(target.root);
        if (const CommandResult *failure = std::get_if<CommandResult>(&read))
            return *failure;
        const StandardInputArchive &archive = std::get<StandardInputArchive>(read);
        started.input = archive.staging;
        file = archive.file;
        // The type that the archive declares could be known only once it was read.
        const QString declared = workingType(options, PackageArgument::fromPath(file));
        if (declared != target.type) {
            const std::variant<PackageTarget, CommandResult> typed = resolveTarget(options, declared);
            const PackageTarget *resolved = std::get_if<PackageTarget>(&typed);
            if (resolved && !resolved->noRoot && !resolved->package.defaultPackageRoot().isEmpty()) {
                root = resolved->root;
                started.package = resolved->jobPackage();
            }
        }
    }
    VJob *job = started.package->install(file, root);
    setSignatureOptions(options, std::get<QList<PublicKey>>(keys), job);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Installing"));
    started.job = job;
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully installed %1", source);
    started.failure = [source, allowUnsigned = options.isSet(Option::AllowUnsigned)](
                          VJob *failed) { return installationFailure(source, failed, allowUnsigned); };
    return started;
}

CommandOutcome upgradeCommand(const ToolOptions &options, const PackageArgument &argument, const PackageTarget &target)
{
    if (const std::optional<CommandResult> refused = refuseUrl(argument))
        return *refused;
    const QString pluginId = requestedId(argument, true);
    if (const std::optional<CommandResult> refused = refuseRootlessInstall(options, target, argument.file))
        return *refused;
    // Said before the lookup: without a data home, no root of any type can take it.
    if (target.noRoot)
        return *target.noRoot;
    // An archive whose metadata cannot be read names no installed package:
    // the job that would install it says why it cannot, in the reader's words,
    // instead of the run saying that an archive is not installed.
    const bool unreadable = argument.isArchive() && !argument.metadata().isValid();
    const std::variant<PackageTarget, CommandResult> found
        = unreadable ? std::variant<PackageTarget, CommandResult>(target) : installedTarget(options, target, pluginId);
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
    started.package = installed.jobPackage();
    VJob *job = started.package->replace(argument.file, installed.root);
    setSignatureOptions(options, std::get<QList<PublicKey>>(keys), job);
    ProgressBar::attach(job, i18nd(TROVE_TRANSLATION_DOMAIN, "Upgrading"));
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
    started.package = installed.jobPackage();
    started.package->setPath(pluginId);
    started.job = started.package->uninstall(pluginId, installed.root);
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Successfully uninstalled %1", pluginId);
    started.failure = [pluginId](VJob *failed) { return uninstallationFailure(pluginId, failed); };
    return started;
}

CommandOutcome rollbackCommand(const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    if (target.noRoot)
        return *target.noRoot;
    const std::variant<PackageTarget, CommandResult> found = installedTarget(options, target, pluginId);
    if (const CommandResult *failure = std::get_if<CommandResult>(&found))
        return *failure;
    const PackageTarget &installed = std::get<PackageTarget>(found);
    const QString directory = installed.root + QLatin1Char('/') + pluginId;
    const QString previous = PackageJob::previousVersionPath(directory);
    const QString versionNow = PackageLoader::readMetadata(directory).version();
    const QString versionBack = PackageLoader::readMetadata(previous).version();

    StartedJob started;
    started.package = installed.jobPackage();
    started.job = started.package->rollback(pluginId, installed.root);
    started.success = i18nd(TROVE_TRANSLATION_DOMAIN, "Rolled back %1 to version %2; version %3 is kept", pluginId,
        versionBack, versionNow);
    started.failure = [pluginId](VJob *failed) {
        return jobFailure(failed->error() == Package::NoPreviousVersionError ? ToolStatus::NoPreviousVersion
                                                                             : ToolStatus::InstallFailed,
            vi18nd(TROVE_TRANSLATION_DOMAIN, "Error: Rollback of %1 failed: %2"), pluginId, failed);
    };
    return started;
}
} // namespace Trove

#include "commands.h"
#include "interruption.h"
#include "lint.h"
#include "options.h"
#include "output.h"
#include "progressbar.h"
#include "signing.h"

#include <trove/packagepacker.h>
#include <trove/packagesignature.h>
#include <trove/secretkey.h>

#include <varchive/varchivewriter.h>
#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace Trove
{
namespace
{
//! A failure of --pack: the message, and the status that says so.
CommandResult refuse(const QString &message)
{
    return { ToolStatus::PackFailed, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1", message) };
}

bool isFileNameVersion(const QString &version)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9._+~-]+")));
    return pattern.match(version).hasMatch();
}

// The archive named by --pack-output, else <id>-<version>.tar.gz in the current
// directory; the failure when there is no name to give it.
std::variant<QString, CommandResult> outputFile(const ToolOptions &options, const VPluginMetaData &metadata)
{
    if (options.isSet(Option::PackOutput)) {
        const QString given = options.value(Option::PackOutput);
        if (given.isEmpty())
            return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "--pack-output needs the name of the archive to write"));
        return QFileInfo(given).absoluteFilePath();
    }
    const QString version = metadata.version();
    if (version.isEmpty()) {
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN,
            "the package %1 has no \"Version\" to name its archive; name it with --pack-output", metadata.pluginId()));
    }
    if (!isFileNameVersion(version)) {
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN,
            "the version \"%1\" of %2 cannot name its archive (only letters A to Z and a to z, digits and "
            "\"._+~-\" can); name it with --pack-output",
            version, metadata.pluginId()));
    }
    return QDir::current().absoluteFilePath(
        metadata.pluginId() + QLatin1Char('-') + version + QStringLiteral(".tar.gz"));
}

// The time of every entry: SOURCE_DATE_EPOCH, as reproducible builds define
// it (seconds since the epoch, in decimal), or else the writer's fixed one.
// The failure for a value that is no such number.
std::optional<CommandResult> setModificationTime(PackagePacker &packer)
{
    const QString epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH");
    if (epoch.isEmpty())
        return std::nullopt;
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,11}")));
    if (!digits.match(epoch).hasMatch())
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "SOURCE_DATE_EPOCH is not a number of seconds: %1", epoch));
    packer.setModificationTime(epoch.toLongLong());
    return std::nullopt;
}

// The secret key of --sign, read after everything else that could refuse the
// signature: a package that a trusted comment cannot name, a signature file
// in the way.
std::variant<SecretKey, CommandResult> signingKey(
    const ToolOptions &options, const VPluginMetaData &metadata, const QString &signatureFile)
{
    const QString unsignable = Signing::unsignableReason(metadata);
    if (!unsignable.isEmpty())
        return refuse(unsignable);
    const QFileInfo existing(signatureFile);
    if (!options.isSet(Option::Force) && (existing.exists() || existing.isSymLink()))
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "%1 exists; give --force to replace it", signatureFile));
    SecretKey key = Signing::readSecretKey(options.value(Option::Sign), options.value(Option::PasswordFile));
    if (!key.isValid()) {
        return CommandResult(ToolStatus::UnreadableSignature,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Could not read the secret key %1: %2", options.value(Option::Sign),
                key.errorString()),
            int(Package::UnreadableSignatureError));
    }
    return key;
}
} // namespace

CommandResult packCommand(const ToolOptions &options, const QString &directory)
{
    if (!QFileInfo(directory).isDir()) {
        return refuse(i18nd(
            TROVE_TRANSLATION_DOMAIN, "%1 is not a package directory: --pack takes the directory to pack", directory));
    }
    // A directory: nothing to extract.
    const PackageLint report = lintPackage(directory, QString());
    const QStringList findings = report.findingLines();
    for (const QString &line : findings)
        Output::warning(line);
    if (report.hasErrors()) {
        return refuse(
            i18nd(TROVE_TRANSLATION_DOMAIN, "%1 is not packed: an install of it would fail, as said above", directory));
    }

    const std::variant<QString, CommandResult> named = outputFile(options, report.metadata());
    if (const CommandResult *failure = std::get_if<CommandResult>(&named))
        return *failure;
    const QString &output = std::get<QString>(named);
    const std::optional<VArchiveWriter::Format> format = VArchiveWriter::formatForFileName(output);
    if (!format) {
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN,
            "the name %1 gives no archive format: it must end in .zip, .tar.gz or .tar.xz", output));
    }
    const bool force = options.isSet(Option::Force);
    const QFileInfo existing(output);
    if (!force && (existing.exists() || existing.isSymLink()))
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "%1 exists; give --force to replace it", output));

    // The key is read before anything is written, so that a wrong password
    // leaves no archive without its signature.
    std::optional<SecretKey> key;
    const QString signatureFile = PackageSignature::signatureFileFor(output);
    if (options.isSet(Option::Sign)) {
        std::variant<SecretKey, CommandResult> read = signingKey(options, report.metadata(), signatureFile);
        if (const CommandResult *failure = std::get_if<CommandResult>(&read))
            return *failure;
        key.emplace(std::get<SecretKey>(std::move(read)));
    } else if (options.isSet(Option::PasswordFile)) {
        return { ToolStatus::UsageError,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: --password-file is the password of --sign, which is not given") };
    }

    PackagePacker packer(report);
    if (const std::optional<CommandResult> failure = setModificationTime(packer))
        return *failure;
    packer.setReplaceExisting(force);
    // On a terminal, a bar shows the share of the files' bytes written.
    std::unique_ptr<ProgressBar> bar = ProgressBar::start(i18nd(TROVE_TRANSLATION_DOMAIN, "Packing"));
    if (bar) {
        packer.setProgressHandler([&bar](qint64 done, qint64 total) {
            if (total > 0)
                bar->update((unsigned long)(done * 100 / total));
        });
    }
    // Ctrl-C stops the packing, leaving no archive.
    const Interruption::Scope interruptible;
    packer.setInterruptionCheck(&Interruption::requested);
    const bool packed = packer.pack(output);
    bar.reset();
    if (Interruption::requested())
        return ToolStatus::Interrupted;
    if (!packed) {
        return refuse(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Could not pack %1 into %2: %3", directory, output, packer.errorString()));
    }
    Output::success(i18nd(TROVE_TRANSLATION_DOMAIN, "Packed %1 into %2", directory, output));
    if (!key)
        return ToolStatus::Success;

    const QString failed = Signing::writeSignature(*key, output, report.metadata(), signatureFile);
    if (!failed.isEmpty()) {
        // An archive without the signature asked for is half the work.
        QFile archive(output);
        if (!archive.remove())
            return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "Could not sign %1 into %2: %3; nor could it be removed: %4",
                output, signatureFile, failed, archive.errorString()));
        return refuse(i18nd(
            TROVE_TRANSLATION_DOMAIN, "Could not sign %1 into %2, and removed it: %3", output, signatureFile, failed));
    }
    Output::success(
        i18nd(TROVE_TRANSLATION_DOMAIN, "Signed %1 with the key %2 into %3", output, key->keyId(), signatureFile));
    return ToolStatus::Success;
}
} // namespace Trove

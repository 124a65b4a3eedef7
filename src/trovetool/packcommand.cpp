#include "commands.h"
#include "options.h"
#include "output.h"
#include "packagelint.h"

#include <varchive/varchivewriter.h>
#include <vi18n/vlocalizedstring.h>

#include <QDir>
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
std::optional<CommandResult> setModificationTime(VArchiveWriter &writer)
{
    const QString epoch = qEnvironmentVariable("SOURCE_DATE_EPOCH");
    if (epoch.isEmpty())
        return std::nullopt;
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,11}")));
    if (!digits.match(epoch).hasMatch())
        return refuse(i18nd(TROVE_TRANSLATION_DOMAIN, "SOURCE_DATE_EPOCH is not a number of seconds: %1", epoch));
    writer.setModificationTime(epoch.toLongLong());
    return std::nullopt;
}

// Everything that an install copies, below one folder named by the plug-in
// id, in the order of the contents: every directory before what it holds. A
// file of the archive's own name is never packed into it.
bool writeEntries(VArchiveWriter &writer, const LintReport &report, const QString &excludedName)
{
    const QString top = report.metadata.pluginId();
    if (!writer.addDirectory(top))
        return false;
    for (const InstallableEntry &entry : report.contents.entries) {
        if (entry.path.section(QLatin1Char('/'), -1) == excludedName)
            continue;
        const QString path = top + QLatin1Char('/') + entry.path;
        bool ok = true;
        switch (entry.kind) {
        case InstallableEntry::Kind::Directory:
            ok = writer.addDirectory(path);
            break;
        case InstallableEntry::Kind::File:
            ok = writer.addFile(path, report.packagePath + QLatin1Char('/') + entry.path, entry.isExecutable());
            break;
        case InstallableEntry::Kind::SymLink:
            ok = writer.addSymLink(path, entry.linkTarget);
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}
} // namespace

CommandResult packCommand(const ToolOptions &options, const QString &directory)
{
    if (!QFileInfo(directory).isDir()) {
        return refuse(i18nd(
            TROVE_TRANSLATION_DOMAIN, "%1 is not a package directory: --pack takes the directory to pack", directory));
    }
    // A directory: nothing to extract.
    const LintReport report = lintPackage(directory, QString());
    const QStringList findings = report.findingLines();
    for (const QString &line : findings)
        Output::warning(line);
    if (report.hasErrors()) {
        return refuse(
            i18nd(TROVE_TRANSLATION_DOMAIN, "%1 is not packed: an install of it would fail, as said above", directory));
    }

    const std::variant<QString, CommandResult> named = outputFile(options, report.metadata);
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
    VArchiveWriter writer(output, *format);
    if (const std::optional<CommandResult> failure = setModificationTime(writer))
        return *failure;
    writer.setReplaceExisting(force);
    if (!writer.open() || !writeEntries(writer, report, existing.fileName()) || !writer.commit()) {
        return refuse(
            i18nd(TROVE_TRANSLATION_DOMAIN, "Could not pack %1 into %2: %3", directory, output, writer.errorString()));
    }
    Output::success(i18nd(TROVE_TRANSLATION_DOMAIN, "Packed %1 into %2", directory, output));
    return ToolStatus::Success;
}
} // namespace Trove

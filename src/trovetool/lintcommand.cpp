#include "commands.h"
#include "interruption.h"
#include "knowntypes.h"
#include "lint.h"
#include "options.h"
#include "output.h"
#include "packageargument.h"
#include "target.h"

#include <QJsonArray>
#include <QJsonObject>

namespace Trove
{
namespace
{
// The package root that an install of the archive would go into, where it is
// extracted as an install would extract it: that of -p or -g, else the
// user's own root of the package's type (Trove/Generic's for a type that
// has none); or why there is none.
std::variant<QString, CommandResult> stagingRoot(const ToolOptions &options, const PackageArgument &archive)
{
    std::variant<PackageTarget, CommandResult> target = resolveTarget(options, workingType(options, archive));
    if (PackageTarget *resolved = std::get_if<PackageTarget>(&target);
        resolved && !resolved->rootNamed && resolved->package.defaultPackageRoot().isEmpty())
        target = resolveTarget(options, genericType());
    if (const CommandResult *failure = std::get_if<CommandResult>(&target))
        return *failure;
    const PackageTarget &resolved = std::get<PackageTarget>(target);
    if (resolved.noRoot)
        return *resolved.noRoot;
    return resolved.root;
}

QJsonArray findingsArray(const QList<PackageLintFinding> &findings)
{
    QJsonArray array;
    for (const PackageLintFinding &finding : findings)
        array.append(
            QJsonObject { { QStringLiteral("file"), finding.file }, { QStringLiteral("message"), finding.message } });
    return array;
}
} // namespace

CommandResult lintCommand(const ToolOptions &options, const QString &path)
{
    const PackageArgument argument = PackageArgument::fromPath(path);
    QString root;
    if (argument.isArchive()) {
        const std::variant<QString, CommandResult> staging = stagingRoot(options, argument);
        if (const CommandResult *failure = std::get_if<CommandResult>(&staging))
            return *failure;
        root = std::get<QString>(staging);
    }
    // An archive is extracted into the root: a signal stops that and ends the
    // run, the staging removed.
    const Interruption::Scope interruptible;
    const PackageLint report = lintPackage(path, root);
    if (Interruption::requested())
        return ToolStatus::Interrupted;
    if (options.isSet(Option::Json)) {
        Output::jsonDocument({ { QStringLiteral("errors"), findingsArray(report.errors()) },
            { QStringLiteral("warnings"), findingsArray(report.warnings()) } });
    } else {
        const QStringList lines = report.findingLines();
        for (const QString &line : lines)
            Output::line(line);
        Output::line(report.summaryLine());
    }
    // The findings say what is wrong.
    return report.hasErrors() ? ToolStatus::LintErrors : ToolStatus::Success;
}
} // namespace Trove

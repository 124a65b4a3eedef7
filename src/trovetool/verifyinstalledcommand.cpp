/*
 * Compares installed packages with the records kept of them, reports the differences as text or
 * JSON, and sums them up in one exit status. The command first builds a list of packages, either
 * from the names given or from a listing of what is installed, and a failure there ends it before
 * anything is compared. It then verifies each directory in turn, storing the result in the list
 * entry that the printing helpers read. Text goes out package by package, while JSON is gathered
 * into a single document written after the last package.
 */
#include "commands.h"
#include "options.h"
#include "output.h"
#include "recordjson.h"
#include "target.h"

#include <trove/packageloader.h>
#include <trove/packageverification.h>

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace Trove
{
namespace
{
//! One installed package to compare with its record.
struct Verified
{
    // The name as typed on the command line, or the plugin id from the metadata under --all. Text
    // output also puts it in front of each path.
    QString id;
    QString directory;
    // Default-constructed while the list is built; it means nothing until verifyInstalledCommand
    // assigns the outcome, so the printing helpers must not run before that.
    PackageVerification verification;
};

// These names go into the JSON document and are deliberately left untranslated, so changing one
// changes what scripts reading the output see. The switch has no default, which lets a compiler
// warn about an unhandled enumerator; Failed leaves the switch and shares the final return.
QString resultName(PackageVerification::Result result)
{
    switch (result) {
    case PackageVerification::Result::Intact:
        return QStringLiteral("intact");
    case PackageVerification::Result::Differs:
        return QStringLiteral("modified");
    case PackageVerification::Result::NoRecord:
        return QStringLiteral("no record");
    case PackageVerification::Result::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// What changed, as the text says it and as the JSON document names it.
QStringList aspectNames(PackageDifference::Aspects aspects, bool translated)
{
    // Pairs each flag with a fixed key for JSON and a label whose translation is looked up only
    // when toString() is called.
    struct Name
    {
        PackageDifference::Aspect aspect;
        const char *key;
        VLocalizedString label;
    };
    // The order here is the order of the output, whatever order the flags were set in: Mode
    // combined with Content gives "content, mode".
    const QList<Name> names {
        { PackageDifference::Content, "content",
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "what changed in a file", "content") },
        { PackageDifference::Mode, "mode", vi18ndc(TROVE_TRANSLATION_DOMAIN, "what changed in a file", "mode") },
        { PackageDifference::Kind, "kind", vi18ndc(TROVE_TRANSLATION_DOMAIN, "what changed in a file", "kind") },
        { PackageDifference::LinkTarget, "target",
            vi18ndc(TROVE_TRANSLATION_DOMAIN, "what changed in a file", "link target") },
    };
    QStringList shown;
    for (const Name &name : names) {
        if (aspects.testFlag(name.aspect))
            shown.append(translated ? name.label.toString() : QLatin1String(name.key));
    }
    return shown;
}

void printText(const Verified &package)
{
    const PackageVerification &verification = package.verification;
    // Indexed as 0 changed, 1 missing, 2 extra, and read only by the summary for Differs. Two
    // changed files and one extra one end as "2 changed, 0 missing, 1 extra".
    int counts[3] = { 0, 0, 0 };
    const QVector<PackageDifference> differences = verification.differences();
    for (const PackageDifference &difference : differences) {
        // The path is held in the file system's encoding and has to be decoded for display. The id
        // in front tells apart equal paths of different packages in one run.
        const QString path = package.id + QLatin1Char('/') + QFile::decodeName(difference.path);
        switch (difference.change) {
        case PackageDifference::Change::Changed:
            ++counts[0];
            Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "changed: %1 (%2)", path,
                aspectNames(difference.aspects, true).join(QStringLiteral(", "))));
            break;
        case PackageDifference::Change::Missing:
            ++counts[1];
            Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "missing: %1", path));
            break;
        case PackageDifference::Change::Extra:
            ++counts[2];
            Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "extra: %1", path));
            break;
        }
    }
    // The verdict follows the entry lines because its counts are complete only after the loop.
    switch (verification.result()) {
    case PackageVerification::Result::Intact:
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "%1: intact, every entry as installed", package.id));
        break;
    case PackageVerification::Result::Differs:
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "%1: %2 changed, %3 missing, %4 extra", package.id,
            QString::number(counts[0]), QString::number(counts[1]), QString::number(counts[2])));
        break;
    case PackageVerification::Result::NoRecord:
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN,
            "%1: no record to compare with; it was installed before trove kept records", package.id));
        break;
    case PackageVerification::Result::Failed:
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "%1: %2", package.id, verification.errorString()));
        break;
    }
}

// All three arrays are present even when empty, so a reader can index them without checking the
// result first.
QJsonObject document(const Verified &package)
{
    QJsonArray changed;
    QJsonArray missing;
    QJsonArray extra;
    const QVector<PackageDifference> differences = package.verification.differences();
    for (const PackageDifference &difference : differences) {
        QJsonObject entry = RecordJson::path(difference.path);
        switch (difference.change) {
        case PackageDifference::Change::Changed:
            // Only changed entries carry "what"; for a missing or extra entry the array it sits in
            // already says everything.
            entry.insert(QStringLiteral("what"), QJsonArray::fromStringList(aspectNames(difference.aspects, false)));
            changed.append(entry);
            break;
        case PackageDifference::Change::Missing:
            missing.append(entry);
            break;
        case PackageDifference::Change::Extra:
            extra.append(entry);
            break;
        }
    }
    // An empty error text becomes null in "message", so a reader can test for null instead of
    // comparing strings.
    const QString error = package.verification.errorString();
    return QJsonObject { { QStringLiteral("id"), package.id }, { QStringLiteral("path"), package.directory },
        { QStringLiteral("result"), resultName(package.verification.result()) },
        { QStringLiteral("message"), error.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(error) },
        { QStringLiteral("changed"), changed }, { QStringLiteral("missing"), missing },
        { QStringLiteral("extra"), extra } };
}

// The packages that --all names: every one that --list lists, of the type or
// of every type, each directory once.
std::variant<QList<Verified>, CommandResult> allInstalled(const ToolOptions &options, const PackageTarget &target)
{
    // Without the all-types option the given target is the only one searched; with it, this list
    // is replaced as a whole.
    QList<PackageTarget> targets { target };
    if (options.isSet(Option::AllTypes)) {
        std::variant<QList<PackageTarget>, CommandResult> all = targetsOfAllTypes(options);
        if (const CommandResult *failure = std::get_if<CommandResult>(&all))
            return *failure;
        targets = std::get<QList<PackageTarget>>(std::move(all));
    }
    QList<Verified> packages;
    QSet<QString> directories;
    for (const PackageTarget &listed : qAsConst(targets)) {
        // One target without a root ends the whole listing with that target's result, and packages
        // gathered from earlier targets are dropped.
        if (listed.noRoot)
            return *listed.noRoot;
        const QList<VPluginMetaData> installed = PackageLoader::self()->listPackages(listed.type, listed.root);
        for (const VPluginMetaData &metadata : installed) {
            const QString directory = QFileInfo(metadata.metaDataFileName()).absolutePath();
            if (!directories.contains(directory)) {
                directories.insert(directory);
                packages.append({ metadata.pluginId(), directory, PackageVerification() });
            }
        }
    }
    return packages;
}

// Keeps the order of the arguments and does not merge repeats, so an id given twice is verified
// and reported twice. The first id whose lookup fails decides the result for the whole command.
std::variant<QList<Verified>, CommandResult> named(const ToolOptions &options, const PackageTarget &target)
{
    QList<Verified> packages;
    const QStringList ids = options.arguments();
    for (const QString &id : ids) {
        const std::variant<QString, CommandResult> found = installedDirectory(options, target, id);
        if (const CommandResult *failure = std::get_if<CommandResult>(&found))
            return *failure;
        packages.append({ id, std::get<QString>(found), PackageVerification() });
    }
    return packages;
}
} // namespace

CommandResult verifyInstalledCommand(const ToolOptions &options, const PackageTarget &target)
{
    // True when both sides agree, which covers the two wrong uses: no names and no --all (true ==
    // true), or names together with --all (false == false). Exactly one of them must be given.
    if (options.arguments().isEmpty() == !options.isSet(Option::All)) {
        return { ToolStatus::UsageError,
            i18nd(TROVE_TRANSLATION_DOMAIN,
                "Error: --verify-installed compares the packages named after it, or with --all every one, but not "
                "both. Run trovetool --help for the options.") };
    }
    // Every name is looked up before any package is read.
    std::variant<QList<Verified>, CommandResult> found
        = options.isSet(Option::All) ? allInstalled(options, target) : named(options, target);
    if (const CommandResult *failure = std::get_if<CommandResult>(&found))
        return *failure;
    QList<Verified> packages = std::get<QList<Verified>>(std::move(found));

    // Holds the worst outcome so far. PackageModified outranks NotVerifiable, which outranks
    // Success, so the order of the packages does not affect the exit status. An empty list under
    // --all stays at Success.
    ToolStatus status = ToolStatus::Success;
    const bool json = options.isSet(Option::Json);
    QJsonArray documents;
    // Taken by non-const reference because the outcome is written into the entry that document()
    // and printText() then read.
    for (Verified &package : packages) {
        package.verification = PackageVerification::verify(package.directory);
        switch (package.verification.result()) {
        case PackageVerification::Result::Intact:
            break;
        case PackageVerification::Result::Differs:
            status = ToolStatus::PackageModified;
            break;
        case PackageVerification::Result::NoRecord:
        case PackageVerification::Result::Failed:
            // Guards a difference already found: Differs followed by NoRecord stays
            // PackageModified, and NoRecord followed by Differs is raised to it by the
            // unconditional assignment above.
            if (status == ToolStatus::Success)
                status = ToolStatus::NotVerifiable;
            break;
        }
        if (json)
            documents.append(document(package));
        else
            printText(package);
    }
    // Written once after the loop so the output is one JSON document; with no packages it still
    // holds an empty "packages" array.
    if (json)
        Output::jsonDocument(QJsonObject { { QStringLiteral("packages"), documents } });
    return status;
}
} // namespace Trove

#include "commands.h"
#include "options.h"
#include "output.h"
#include "recordjson.h"
#include "target.h"

#include <trove/packagerecord.h>

#include <vi18n/vlocalizedstring.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

namespace Trove
{
// From the record where the package has one; a package installed before
// records were kept is listed from its tree, as it is now.
CommandResult filesCommand(const ToolOptions &options, const PackageTarget &target, const QString &pluginId)
{
    const std::variant<QString, CommandResult> found = installedDirectory(options, target, pluginId);
    if (const CommandResult *failure = std::get_if<CommandResult>(&found))
        return *failure;
    const QString &directory = std::get<QString>(found);

    const bool json = options.isSet(Option::Json);
    PackageRecord record = PackageRecord::read(directory);
    const bool recorded = record.isValid();
    if (!recorded) {
        if (!record.errorString().isEmpty())
            Output::warning(record.errorString());
        // Digests only where they are shown: reading every file costs.
        record = PackageRecord::scan(directory, json ? PackageRecord::Digests::Taken : PackageRecord::Digests::Skipped);
        if (!record.isValid())
            return { ToolStatus::NotVerifiable, record.errorString() };
    }

    const QVector<PackageRecordEntry> entries = record.entries();
    if (!json) {
        for (const PackageRecordEntry &entry : entries)
            Output::line(QFile::decodeName(entry.path));
        return ToolStatus::Success;
    }
    QJsonArray shown;
    for (const PackageRecordEntry &entry : entries)
        shown.append(RecordJson::entry(entry));
    Output::jsonDocument(QJsonObject { { QStringLiteral("id"), pluginId }, { QStringLiteral("path"), directory },
        { QStringLiteral("recorded"), recorded }, { QStringLiteral("entries"), shown } });
    return ToolStatus::Success;
}
} // namespace Trove

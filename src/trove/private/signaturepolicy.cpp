/*
 * Reads the signature settings of each configuration directory and folds them into one
 * SignaturePolicy. The walk goes from the user's directory to the system's, and a flag once set
 * stays set, so the first file that asks is the one remembered for messages. Forbidding unsigned
 * packages also takes a system file that passes an ownership and mode check.
 */
#include "signaturepolicy_p.h"

#include "filepath_p.h"
#include "trove_debug_p.h"

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <optional>

#include <sys/stat.h>

namespace Trove
{
namespace
{
// A setting's truth value in the words an administrator would write; none for
// a missing or unknown value, which then asks for nothing.
std::optional<bool> flag(const QSettings &settings, const QString &key, const QString &file)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("on")
        || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("no") || text == QLatin1String("off")
        || text == QLatin1String("0"))
        return false;
    qCWarning(TROVE_LOG).noquote() << "Ignoring" << key << "in" << file << "as" << value.toString()
                                   << "is neither true nor false";
    return std::nullopt;
}

// Follows symbolic links, so the owner and mode are those of the link's target; a failed stat()
// counts as no. Mode 0644 passes, as 0644 & 0022 is 0; mode 0664 leaves 0020 and fails.
bool isRootsAlone(const QString &file)
{
    struct stat status;
    return ::stat(QFile::encodeName(file).constData(), &status) == 0 && status.st_uid == 0
        && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

SignaturePolicy SignaturePolicy::read()
{
    SignaturePolicy policy;
    const QStringList directories = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    for (int i = 0; i < directories.size(); ++i) {
        const QString file = joinPath({ directories.at(i), QStringLiteral("trove/trove.conf") });
        if (!QFileInfo(file).isFile())
            continue;
        const QSettings settings(file, QSettings::IniFormat);
        // A file read only in part still counts with the keys that QSettings got from it.
        if (settings.status() != QSettings::NoError)
            qCWarning(TROVE_LOG).noquote() << "Could not read all of" << file;
        // flag() stands first so that a bad value is warned about in every file, even once the
        // requirement holds.
        if (flag(settings, QStringLiteral("RequireSignature"), file).value_or(false) && !policy.requireSignature) {
            policy.requireSignature = true;
            policy.requiredBy = file;
        }
        // The first directory is the user's own.
        const bool system = i > 0;
        // Only an explicit false gets past this test: a missing or unknown value becomes true.
        if (!flag(settings, QStringLiteral("AllowUnsigned"), file).value_or(true) && !policy.unsignedForbidden) {
            if (system && isRootsAlone(file)) {
                policy.unsignedForbidden = true;
                policy.forbiddenBy = file;
            } else {
                qCWarning(TROVE_LOG).noquote()
                    << "Ignoring AllowUnsigned in" << file
                    << "as only a system configuration file that root owns and alone may write can set it";
            }
        }
    }
    return policy;
}
} // namespace Trove

/*
 * Computes the SHA-1 digest of a package and prints it as a translated sentence or, with the Json
 * option set, as an object.
 */
#include "commands.h"
#include "options.h"
#include "output.h"

#include <trove/package.h>
#include <trove/packagestructure.h>

#include <vi18n/vlocalizedstring.h>

#include <QDir>
#include <QJsonObject>

namespace Trove
{
CommandResult hashCommand(const ToolOptions &options, const QString &path)
{
    // A bare structure: the digest covers every file, whatever the type.
    PackageStructure structure;
    Package hashed(&structure);
    hashed.setPath(path);
    const QString digest = QString::fromLocal8Bit(hashed.cryptographicHash(QCryptographicHash::Sha1));
    // An empty digest is the one sign of failure; the message travels in the result and nothing is
    // printed here.
    if (digest.isEmpty()) {
        return { ToolStatus::NoHash,
            i18nd(TROVE_TRANSLATION_DOMAIN, "Failed to generate a Package hash for %1", path) };
    }
    // Taken from the package after setPath(), not from the argument, and cleaned for both output
    // forms: "/a/b/" becomes "/a/b".
    const QString directory = QDir::cleanPath(hashed.path());
    if (options.isSet(Option::Json)) {
        Output::jsonDocument({ { QStringLiteral("algorithm"), QStringLiteral("sha1") },
            { QStringLiteral("digest"), digest }, { QStringLiteral("path"), directory } });
    } else {
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "SHA1 hash for Package at %1: '%2'", directory, digest));
    }
    return ToolStatus::Success;
}
} // namespace Trove

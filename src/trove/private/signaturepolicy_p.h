// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>

namespace Trove
{
/**
 * What the configuration asks of package signatures. It is read from
 * "trove/trove.conf" in the user's configuration directory ($XDG_CONFIG_HOME)
 * and in each of the system's ($XDG_CONFIG_DIRS), INI files with these keys
 * (outside any group, or in [General]):
 *
 *   RequireSignature=true    an archive must be signed by a trusted key, and a
 *                            directory (never signed) is refused
 *   AllowUnsigned=false      callers may not let an unsigned package through
 *                            where signatures are required
 *
 * Every file can only add to what the others ask: the user's
 * RequireSignature=false leaves the system's true in force. AllowUnsigned is
 * heeded only from a system file that root owns and no one else may write,
 * so that only the administrator takes that choice from the users.
 */
struct SignaturePolicy
{
    bool requireSignature = false;
    //! The file that asks for signatures first.
    QString requiredBy;
    bool unsignedForbidden = false;
    //! The file that forbids letting unsigned packages through.
    QString forbiddenBy;

    //! The policy of this process's configuration directories, read now.
    static SignaturePolicy read();
};
} // namespace Trove

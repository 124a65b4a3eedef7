#pragma once

#include "status.h"

#include <trove/publickey.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class VPluginMetaData;

// What the commands of trovetool share of signatures: the keys a user names,
// the secret key of --sign, and what a failure of a signature tells the user.
namespace Trove
{
class SecretKey;

namespace Signing
{
//! The exit status of a failure with one of the library's signature error
//! codes (115 to 121); none for any other code.
std::optional<ToolStatus> exitStatus(int libraryError);

//! What the user may do about a failure of an install or upgrade with
//! libraryError, as a sentence to append to its message: the option that
//! lets it through, where there is one (--allow-unsigned only when it was not
//! given already, which then the system forbids); empty otherwise.
QString installHint(int libraryError, bool allowUnsignedGiven);

//! message, followed by hint where there is one.
QString withHint(const QString &message, const QString &hint);

//! The keys given with --trusted-key, each a file or a key's base64 line.
struct KeyArguments
{
    QList<PublicKey> keys;
    //! Why one of them cannot be read; empty when all can.
    QString error;
};
KeyArguments readKeyArguments(const QStringList &arguments);

/**
 * The secret key of --sign, its password (when it has one) read from
 * passwordFile, or else asked for on the terminal. Its errorString() says
 * why it could not be read.
 */
SecretKey readSecretKey(const QString &file, const QString &passwordFile);

//! Why metadata cannot be named in a trusted comment; empty when it can.
QString unsignableReason(const VPluginMetaData &metadata);

/**
 * Writes the signature of archive, which holds the package of metadata,
 * into signatureFile: atomically, replacing what is there. The reason of a
 * failure; empty on success.
 */
QString writeSignature(
    const SecretKey &key, const QString &archive, const VPluginMetaData &metadata, const QString &signatureFile);
} // namespace Signing
} // namespace Trove

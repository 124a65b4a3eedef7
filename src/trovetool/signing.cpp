/*
 * Turns the library's signature results into what the tool reports, and gathers the keys and
 * passwords its signing options name. A failure code goes through exitStatus() for the process
 * status and through installHint() for advice, which withHint() joins to the message. For signing,
 * readSecretKey() yields the key that writeSignature() uses, and unsignableReason() tells
 * beforehand whether the metadata fits into a signature. Nothing is kept between calls, and
 * failures come back as text or an empty optional.
 */
#include "signing.h"

#include "password.h"

#include <trove/package.h>
#include <trove/packagesignature.h>
#include <trove/secretkey.h>

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QSaveFile>

namespace Trove::Signing
{
// The results run from 20 for SignatureMissingError to 26 for UnreadableSignatureError. A code
// without a case gives no status, so the caller has to choose one itself.
std::optional<ToolStatus> exitStatus(int libraryError)
{
    switch (libraryError) {
    case Package::SignatureMissingError:
        return ToolStatus::SignatureMissing;
    case Package::SignatureMismatchError:
        return ToolStatus::SignatureMismatch;
    case Package::UntrustedKeyError:
        return ToolStatus::UntrustedKey;
    case Package::SignatureCommentMismatchError:
        return ToolStatus::SignatureCommentMismatch;
    case Package::SignerChangedError:
        return ToolStatus::SignerChanged;
    case Package::SignedDowngradeError:
        return ToolStatus::SignedDowngrade;
    case Package::UnreadableSignatureError:
        return ToolStatus::UnreadableSignature;
    default:
        return std::nullopt;
    }
}

QString installHint(int libraryError, bool allowUnsignedGiven)
{
    switch (libraryError) {
    case Package::SignatureMissingError:
        return allowUnsignedGiven
            ? QString()
            : i18nd(TROVE_TRANSLATION_DOMAIN, "Give --allow-unsigned to install it all the same.");
    case Package::UntrustedKeyError:
        // value(0) yields an empty string when there is no trusted directory, where first() would
        // need a non-empty list.
        return i18nd(TROVE_TRANSLATION_DOMAIN,
            "Trust the key by putting its public key into %1, or give it with --trusted-key.",
            PublicKey::trustedKeyDirectories().value(0));
    case Package::SignerChangedError:
        return i18nd(TROVE_TRANSLATION_DOMAIN, "Give --accept-new-key to install it all the same.");
    case Package::SignedDowngradeError:
        return i18nd(TROVE_TRANSLATION_DOMAIN, "Give --allow-downgrade to install it all the same.");
    default:
        return QString();
    }
}

QString withHint(const QString &message, const QString &hint)
{
    // The full stop is added here, so message must come without one: "Not signed" and "Give X."
    // become "Not signed. Give X."
    return hint.isEmpty() ? message : message + QStringLiteral(". ") + hint;
}

KeyArguments readKeyArguments(const QStringList &arguments)
{
    KeyArguments read;
    for (const QString &argument : arguments) {
        const PublicKey key = PublicKey::fromArgument(argument);
        if (!key.isValid()) {
            // Reading stops at the first bad argument, but keys read before it stay in the result:
            // with the second of three unreadable, keys holds one entry. Test error before using
            // keys.
            read.error
                = i18nd(TROVE_TRANSLATION_DOMAIN, "Could not read the public key %1: %2", argument, key.errorString());
            return read;
        }
        read.keys.append(key);
    }
    return read;
}

SecretKey readSecretKey(const QString &file, const QString &passwordFile)
{
    return SecretKey::load(file, [&](SecureBuffer &password, QString *error) {
        return passwordFile.isEmpty() ? Password::fromTerminal(file, password, error)
                                      : Password::fromFile(passwordFile, password, error);
    });
}

QString unsignableReason(const VPluginMetaData &metadata)
{
    // Both values are tested because writeSignature() puts both into the trusted comment.
    if (!PackageSignature::fitsTrustedComment(metadata.pluginId())
        || !PackageSignature::fitsTrustedComment(metadata.version()))
        return i18nd(TROVE_TRANSLATION_DOMAIN,
            "the version \"%1\" of %2 holds a space, a control character or '=', which a signature cannot name",
            metadata.version(), metadata.pluginId());
    return QString();
}

QString writeSignature(
    const SecretKey &key, const QString &archive, const VPluginMetaData &metadata, const QString &signatureFile)
{
    QString error;
    // Signing comes before the target is opened, so a failure here leaves an existing signature
    // file untouched.
    const QByteArray signature
        = key.signFile(archive, PackageSignature::trustedCommentFor(metadata.pluginId(), metadata.version()), &error);
    if (signature.isEmpty())
        return error;
    // Beside its archive, put into place whole by one rename.
    QSaveFile file(signatureFile);
    // A short write counts as a failure too. Returning before a successful commit() drops the
    // temporary file, and the old signature stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(signature) != signature.size() || !file.commit())
        return file.errorString();
    return QString();
}
} // namespace Trove::Signing

#include "commands.h"
#include "options.h"
#include "output.h"
#include "signing.h"

#include <trove/packagesignature.h>

#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QJsonObject>

namespace Trove
{
namespace
{
QJsonValue textOrNull(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonObject document(const PackageSignature &signature)
{
    return QJsonObject {
        { QStringLiteral("archive"), signature.archive() },
        { QStringLiteral("signature"), signature.signatureFile() },
        { QStringLiteral("keyId"), signature.keyId() },
        { QStringLiteral("keyFile"), textOrNull(signature.signer().fileName()) },
        { QStringLiteral("id"), signature.packageId() },
        { QStringLiteral("version"), signature.packageVersion() },
        { QStringLiteral("trustedComment"), signature.trustedComment() },
    };
}

// An archive that cannot be read fails as a file of the signature's that
// cannot be: its own failure is the install's.
ToolStatus failureStatus(int libraryError)
{
    return Signing::exitStatus(libraryError).value_or(ToolStatus::UnreadableSignature);
}
} // namespace

CommandResult verifyCommand(const ToolOptions &options, const QString &archive)
{
    const Signing::KeyArguments given = Signing::readKeyArguments(options.values(Option::TrustedKey));
    if (!given.error.isEmpty()) {
        return { ToolStatus::UnreadableSignature, i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1", given.error),
            int(Package::UnreadableSignatureError) };
    }
    const QString file = QFileInfo(archive).absoluteFilePath();
    const QString signatureFile
        = options.isSet(Option::Signature) ? QFileInfo(options.value(Option::Signature)).absoluteFilePath() : QString();
    // The archive is read once, for its digest, and never as an archive: the
    // signature and its trusted comment are what the author signed, and the
    // package they name is printed; an install checks that the archive holds
    // that package when it extracts it anyway. A comment that names no
    // package (or one field twice) matches nothing, not even what it names.
    const PackageSignature verified
        = PackageSignature::verify(file, signatureFile, PublicKey::trustedKeys() + given.keys);
    const PackageSignature signature = verified.matching(verified.packageId(), verified.packageVersion());
    if (!signature.isVerified()) {
        const QString hint = signature.error() == Package::UntrustedKeyError
            ? Signing::installHint(signature.error(), false)
            : QString();
        return { failureStatus(signature.error()),
            i18nd(TROVE_TRANSLATION_DOMAIN, "Error: %1", Signing::withHint(signature.errorString(), hint)),
            int(signature.error()) };
    }
    if (options.isSet(Option::Json)) {
        Output::jsonDocument(document(signature));
    } else {
        Output::line(i18nd(TROVE_TRANSLATION_DOMAIN, "%1 is signed by the key %2 for %3 version %4", file,
            signature.keyId(), signature.packageId(), signature.packageVersion()));
    }
    return ToolStatus::Success;
}
} // namespace Trove

/*
 * Decides whether a package may be installed or upgraded, judging by its signature, the caller's
 * options and the configured policy. checkSource() has to come first: it stores the source's name
 * and the verification result that the later steps read. checkPackage() and checkUpgrade() then
 * hold the package's metadata and the installed version's record against that result, and
 * addSigner() writes down the signer that a later checkUpgrade() reads back.
 */
#include "signedinstall_p.h"

#include "versionparser_p.h"

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>

namespace Trove
{
namespace
{
Failure refusal(Package::JobError code, const QString &message)
{
    return Failure { int(code), message };
}
} // namespace

// The policy is read once here, so every check of one install holds to the same policy even if a
// configuration file changes meanwhile.
SignedInstall::SignedInstall(const SignatureOptions &options)
    : m_options(options)
    , m_policy(SignaturePolicy::read())
{
}

// Where a signature is required, allowUnsigned lets the package through only while
// unsignedForbidden is not set; otherwise it changes nothing but the message. Where nothing
// requires a signature, unsignedForbidden alone refuses nothing.
Result<void> SignedInstall::refuseUnsigned(const QString &src, bool archived) const
{
    const bool required = m_options.requireSignature || m_policy.requireSignature;
    if (!required)
        return {};
    if (m_options.allowUnsigned && !m_policy.unsignedForbidden)
        return {};
    if (m_options.allowUnsigned)
        return refusal(Package::SignatureMissingError,
            i18nd("libtrove5",
                "%1 is not signed, and %2 forbids installing unsigned packages where signatures are required", src,
                m_policy.forbiddenBy));
    // The caller's own requirement is named as such; the policy by its file.
    const QString requirer = m_policy.requireSignature ? m_policy.requiredBy : QString();
    if (!archived)
        return refusal(Package::SignatureMissingError,
            requirer.isEmpty()
                ? i18nd("libtrove5", "%1 is a directory, which is never signed, and a signature is required", src)
                : i18nd("libtrove5", "%1 is a directory, which is never signed, and %2 requires a signature", src,
                    requirer));
    return refusal(Package::SignatureMissingError,
        requirer.isEmpty() ? i18nd("libtrove5", "%1 is not signed, and a signature is required", src)
                           : i18nd("libtrove5", "%1 is not signed, and %2 requires a signature", src, requirer));
}

Result<void> SignedInstall::checkSource(const QString &src, bool archived)
{
    m_source = src;
    if (!archived) {
        if (!m_options.signatureFile.isEmpty())
            return refusal(Package::UnreadableSignatureError,
                i18nd("libtrove5", "%1 is a directory: only archives are signed", src));
        return refuseUnsigned(src, archived);
    }
    // This path only serves to tell whether a signature is there. A dangling link counts as one:
    // exists() follows links and would report it missing, and the archive would then be taken for
    // an unsigned one.
    const QString signatureFile
        = m_options.signatureFile.isEmpty() ? PackageSignature::signatureFileFor(src) : m_options.signatureFile;
    // Unsigned, as most packages are: nothing to verify, and no keys to read.
    if (m_options.signatureFile.isEmpty() && !QFileInfo::exists(signatureFile) && !QFileInfo(signatureFile).isSymLink())
        return refuseUnsigned(src, archived);

    const QList<PublicKey> keys = PublicKey::trustedKeys() + m_options.trustedKeys;
    m_signature = PackageSignature::verify(src, m_options.signatureFile, keys);
    // A signature that fails is refused even where none is required; it is not treated like a
    // missing one.
    if (!m_signature.isVerified())
        return refusal(m_signature.error(), m_signature.errorString());
    return {};
}

Result<void> SignedInstall::checkPackage(const VPluginMetaData &metadata) const
{
    if (!m_signature.isVerified())
        return {};
    // Read again since it was verified (extracted): what was read must be
    // what was verified.
    if (!m_signature.isArchiveUnchanged())
        return refusal(Package::SignatureMismatchError,
            i18nd("libtrove5", "%1 was changed while it was installed", m_signature.archive()));
    const PackageSignature matched = m_signature.matching(metadata.pluginId(), metadata.version());
    if (!matched.isVerified())
        return refusal(matched.error(), matched.errorString());
    return {};
}

Result<void> SignedInstall::checkUpgrade(
    const QString &installedDirectory, const VPluginMetaData &installed, const VPluginMetaData &incoming) const
{
    // Read at each call, so a repeated check judges the version installed at that moment. Without
    // a recorded signer, neither the key nor the version is held to anything.
    const PackageRecord record = PackageRecord::read(installedDirectory);
    if (record.signerKeyId().isEmpty())
        return {};

    if (!m_options.acceptNewKey) {
        const PublicKey signer = m_signature.signer();
        // The key itself where the record has it; older records name the id.
        const bool sameSigner = signer.isValid()
            && (record.signerKey().isEmpty() ? signer.keyId() == record.signerKeyId()
                                             : signer.toBase64() == record.signerKey());
        // An unsigned source leaves sameSigner false too, but has no key to name, so it gets its
        // own message first.
        if (!m_signature.isVerified())
            return refusal(Package::SignerChangedError,
                i18nd("libtrove5", "%1 is installed from an archive signed by the key %2, and %3 is not signed",
                    installed.pluginId(), record.signerKeyId(), m_source));
        if (!sameSigner)
            return refusal(Package::SignerChangedError,
                i18nd("libtrove5",
                    "%1 is installed from an archive signed by the key %2, and %3 is signed by the key %4",
                    installed.pluginId(), record.signerKeyId(), m_source, m_signature.keyId()));
    }
    // Asks whether the installed version is newer than the incoming one: incoming 1.9 against
    // installed 1.10 is refused, and equal versions pass. acceptNewKey does not lift this check.
    if (!m_options.allowDowngrade && isVersionNewer(incoming.version(), installed.version()))
        return refusal(Package::SignedDowngradeError,
            i18nd("libtrove5",
                "Not installing version %1 of %2: it is lower than the installed version %3, which is signed",
                incoming.version(), incoming.pluginId(), installed.version()));
    return {};
}

// Stores both the id and the full key, the two values that checkUpgrade() compares; an unsigned
// package leaves the record as it is.
void SignedInstall::addSigner(PackageRecord &record) const
{
    if (m_signature.isVerified())
        record.setSigner(m_signature.signer().keyId(), m_signature.signer().toBase64());
}
} // namespace Trove

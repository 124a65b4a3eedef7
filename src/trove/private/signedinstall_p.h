// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"
#include "signaturepolicy_p.h"

#include <trove/packagerecord.h>
#include <trove/packagesignature.h>
#include <trove/publickey.h>

#include <QList>
#include <QString>

#include <optional>

class VPluginMetaData;

namespace Trove
{
//! What the caller of an install or upgrade asks of signatures (PackageJob's
//! setters).
struct SignatureOptions
{
    //! The signature to verify the archive with; empty: the one beside it.
    QString signatureFile;
    //! Keys trusted beside those of the trusted-key directories.
    QList<PublicKey> trustedKeys;
    //! Only a package signed by a trusted key installs.
    bool requireSignature = false;
    //! An unsigned package installs all the same, unless the system forbids it.
    bool allowUnsigned = false;
    //! An upgrade may be signed by another key than the installed version, or
    //! not at all.
    bool acceptNewKey = false;
    //! An upgrade may install a lower version than the installed signed one.
    bool allowDowngrade = false;
};

/**
 * The signature checks of one install, update or replace, in the order the
 * worker makes them:
 *
 *  1. checkSource(), before anything of the package is read: an archive
 *     with a signature (beside it, or named) is verified against the
 *     trusted keys, read once; an unsigned archive, or a directory (which is
 *     never signed), passes unless signatures are required;
 *  2. checkPackage(), once the package's metadata is read: the archive is
 *     still the file verified, and the trusted comment names this package;
 *  3. checkUpgrade(), against the installed version it replaces (again under
 *     the root's lock): a version installed from a signed archive pins its
 *     signer, and a lower version does not replace it;
 *  4. addSigner(), on the record that goes into the staged package: the
 *     signer, for the next upgrade to be held to.
 */
class SignedInstall
{
public:
    //! Reads the policy and the trusted keys now.
    explicit SignedInstall(const SignatureOptions &options);

    Result<void> checkSource(const QString &src, bool archived);
    Result<void> checkPackage(const VPluginMetaData &metadata) const;
    Result<void> checkUpgrade(
        const QString &installedDirectory, const VPluginMetaData &installed, const VPluginMetaData &incoming) const;

    //! Names the signer in the record of the package, when it is signed.
    void addSigner(PackageRecord &record) const;

    bool isSigned() const { return m_signature.isVerified(); }

private:
    Result<void> refuseUnsigned(const QString &src, bool archived) const;

    SignatureOptions m_options;
    SignaturePolicy m_policy;
    //! The package as the caller named it.
    QString m_source;
    PackageSignature m_signature;
};
} // namespace Trove

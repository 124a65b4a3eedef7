#pragma once

#include <trove/trove_export.h>

#include <vcoreaddons/vjob.h>

#include <QList>

namespace Trove
{
class Package;
class PackageJobPrivate;
class PublicKey;

/**
 * Installs, updates, replaces or removes one package in a package root.
 *
 * A job is made for a Package (usually by PackageStructure::install() and its
 * siblings, through Package::install()) and given one operation: install(),
 * update(), replace() or uninstall(). Everything is checked before the package
 * root changes: an archive is verified (when signed) and extracted, or a
 * directory read and later copied, into a staging directory inside the root,
 * and only the last step, under the root's lock, puts the package into place.
 * A failure at any step, or a crash, leaves the root as it was; what a
 * killed job left there is cleaned up by the next writer of the root.
 *
 * The work runs on a thread of the job's own and never holds the caller's:
 * install(), update(), replace() and uninstall() return at once, and the
 * work starts when the job's event loop runs next (or at start() or exec()),
 * so that what is connected to the job, or set on it, right after the call
 * takes part. Progress comes through VJob::percentChanged() while the work
 * runs, installPathChanged() names where the package went (or is), and the
 * result comes once, through VJob::result(), all from the event loop of the
 * job's thread and in that order: VJob::error() is VJob::NoError,
 * VJob::KilledJobError or a Package::JobError code, VJob::errorText() says
 * why. Once a change is done, and before the result, listeners on the
 * session bus hear of it: a signal "packageInstalled", "packageUpdated" or
 * "packageUninstalled" (a replace sends "packageUninstalled" then
 * "packageInstalled") with the plug-in identifier, on the object path
 * "/Trove/" followed by each package type of the package (for a package that
 * declares none, the type of the structure the job was made through). The
 * announcement takes a second at most, whatever the bus does.
 *
 * VJob::kill() stops the work at its next step (see doKill()).
 *
 * The signature options (setSignatureFile() and the others) are set before
 * the work starts. The static settings are taken by each job when it is
 * made.
 *
 * A job lives in the thread that made it; use it from that thread.
 */
class TROVE_EXPORT PackageJob : public VJob
{
    Q_OBJECT
public:
    /**
     * A job for package, which is re-bound to the installed directory before
     * the result of an install, update or replace arrives. package need not
     * outlive the job: its destruction is noticed (PackageDeletionNotifier).
     */
    PackageJob(Package *package, QObject *parent = nullptr);
    ~PackageJob() override;

    /**
     * Installs the package directory or archive src (a path) into the package
     * root dest (a directory, created when missing), as the directory named
     * by the package's plug-in identifier. Fails with
     * Package::PackageAlreadyInstalledError when that directory exists.
     */
    void install(const QString &src, const QString &dest);
    /**
     * As install(), replacing the installed version of the same identifier in
     * dest, which must be older and of the same package types
     * (Package::NewerVersionAlreadyInstalledError,
     * Package::UpdatePackageTypeMismatchError); with none installed, it
     * installs.
     */
    void update(const QString &src, const QString &dest);
    /**
     * Puts the package directory or archive src in the place of the installed
     * package of the same identifier in the package root dest, whatever the
     * versions and package types of the two. The new version is checked and
     * staged in the root, then exchanged with the old one in one step under
     * the root's lock, and the old one is dropped only once the new one is in
     * place: a failure at any step, or a crash, leaves the old version as it
     * was. Fails with Package::OldVersionRemovalError when no version is
     * installed there or it cannot be put aside. Listeners hear "packageUninstalled" for the
     * old version, then "packageInstalled" for the new one.
     */
    void replace(const QString &src, const QString &dest);
    /**
     * Removes the installed package directory installationPath (a path: the
     * package root, '/' and the plug-in identifier). Only a real directory
     * whose name is a valid identifier is removed, never a link or a package
     * root (Package::PackageUninstallError); it is moved out of sight in one
     * rename, then deleted.
     */
    void uninstall(const QString &installationPath);
    /**
     * Puts the previous version of the installed package directory
     * installationPath, which the package's last update or replace kept (see
     * keepPreviousVersion()), in its place, and keeps the version that was
     * installed as the previous one: the two change places in one step
     * (renameat2() with RENAME_EXCHANGE), under the package root's lock, so
     * that a crash at any moment leaves one of them installed and the other
     * kept. A second rollback swaps them back. Listeners hear
     * "packageUninstalled" for the version that was installed, then
     * "packageInstalled" for the one brought back, as for replace(). Fails
     * with Package::NoPreviousVersionError when no previous version is kept,
     * and with Package::PackageMoveError, changing nothing, on a file system
     * that cannot exchange two directories.
     */
    void rollback(const QString &installationPath);

    /**
     * Starts the operation asked for, unless it runs already; the job's
     * event loop starts it anyway once control returns to it.
     */
    void start() override;

    /**
     * Verifies an archive with the signature signatureFile instead of the
     * one beside it (the archive's name followed by ".minisig"). An archive is
     * verified whenever it has a signature: one that does not hold, is by a key
     * that is not trusted, or names another package or version in its trusted
     * comment fails the job (Package::SignatureMismatchError,
     * Package::UntrustedKeyError, Package::SignatureCommentMismatchError,
     * Package::UnreadableSignatureError) before anything is extracted. See
     * PackageSignature for the format.
     */
    void setSignatureFile(const QString &signatureFile);
    /** The signature file of setSignatureFile(); empty for the one beside the archive. */
    QString signatureFile() const;
    /**
     * Trusts keys for this job, beside the keys of the trusted-key
     * directories (PublicKey::trustedKeyDirectories()).
     */
    void setTrustedKeys(const QList<PublicKey> &keys);
    /** The keys of setTrustedKeys(). */
    QList<PublicKey> trustedKeys() const;
    /**
     * Installs only packages signed by a trusted key: an unsigned archive, and
     * a directory (which is never signed), fail with
     * Package::SignatureMissingError. The configuration asks the same with
     * "RequireSignature=true" in "trove/trove.conf" of the user's or of a
     * system configuration directory; require false does not loosen that.
     */
    void setRequireSignature(bool require);
    /** Whether setRequireSignature() is on; false by default. */
    bool requireSignature() const;
    /**
     * Lets an unsigned package install where signatures are required, unless
     * "AllowUnsigned=false" in a system "trove/trove.conf" that root owns and
     * alone may write forbids it. A signature that is there is verified all
     * the same.
     */
    void setAllowUnsigned(bool allow);
    /** Whether setAllowUnsigned() is on; false by default. */
    bool allowUnsigned() const;
    /**
     * Lets an update or replace of a package that was installed from a signed
     * archive be signed by another key, or not at all; without it that fails
     * with Package::SignerChangedError. The new signer, or none, is recorded
     * in its place.
     */
    void setAcceptNewKey(bool accept);
    /** Whether setAcceptNewKey() is on; false by default. */
    bool acceptNewKey() const;
    /**
     * Lets a replace put a lower version in the place of one that was installed
     * from a signed archive; without it that fails with
     * Package::SignedDowngradeError, so that an old signed version, with its
     * old faults, cannot be brought back in its place.
     */
    void setAllowDowngrade(bool allow);
    /** Whether setAllowDowngrade() is on; false by default. */
    bool allowDowngrade() const;

    /**
     * How long the installer waits for a dependency handler to finish before
     * it kills it and fails the dependency, in milliseconds; 30000 by default.
     */
    static int dependencyHandlerTimeout();
    /** Changes the wait of later dependency handlers, for every job of the process. */
    static void setDependencyHandlerTimeout(int milliseconds);
    /**
     * The most bytes of file data that one archive may expand to when it is
     * installed; an archive that would expand further fails with
     * Package::PackageOpenError and leaves nothing behind. The default is the
     * build setting TROVE_MAX_EXTRACTED_SIZE (4 GiB), far above any real
     * package; the free space of the package root's file system bounds it too.
     */
    static qint64 maximumExtractedSize();
    /** Changes the bound of later installs, for every job of the process. */
    static void setMaximumExtractedSize(qint64 bytes);
    /**
     * Whether an install, update or removal writes its change to disk before
     * it publishes it, and the publishing rename before it deletes the old
     * version, so that a power cut at any moment leaves the old version or the
     * new one, never neither; true by default. It costs one sync of the package
     * root's file system and one of its directory per change.
     */
    static bool syncToDisk();
    /**
     * Turns the syncs of later jobs of the process off (sync false) or on.
     * Off is for bulk installs into package roots that can be rebuilt, such as
     * an image being built: a crash may then lose the change, or leave an
     * installed package's files empty, but never a package half replaced.
     */
    static void setSyncToDisk(bool sync);
    /**
     * Whether an update or replace keeps the version it replaces, with its
     * record, in the package root's hidden ".trove.previous" directory, so
     * that rollback() can bring it back; true by default. At most one previous
     * version is kept per package: the next update replaces it, and the
     * removal of the package removes it too.
     */
    static bool keepPreviousVersion();
    /**
     * Makes later updates and replaces of the process keep the version they
     * replace (keep true) or delete it (keep false); an update that does not
     * keep it deletes a previous version kept before, too, so that what a
     * rollback would bring back is never older than the version replaced.
     */
    static void setKeepPreviousVersion(bool keep);
    /**
     * The directory of the previous version of the installed package
     * directory installationPath that its last update kept, which rollback()
     * would put in its place; empty when none is kept.
     */
    static QString previousVersionPath(const QString &installationPath);

Q_SIGNALS:
    /**
     * Where the package is: the installed directory once an install, update
     * or replace has put it into place, the installed version that a failed
     * check of the target found, or the staging directory of a failed
     * extraction; empty when there is none. Emitted once, before the result,
     * in the job's thread.
     */
    void installPathChanged(const QString &path);

protected:
    /**
     * Stops the operation at its next step, entry of an archive or block of
     * its data: what it staged is removed, a running dependency handler is
     * ended with its whole process group, and the installed version stays as
     * it was, byte for byte; a removal that has not yet put the package out
     * of sight keeps it. The result then comes once, through the event loop,
     * with VJob::KilledJobError and the text "cancelled". An operation that
     * has put its change in place already ends as it would have.
     */
    bool doKill() override;

private:
    enum class Operation { Install, Update, Replace, Uninstall, Rollback };

    void request(const QString &src, const QString &dest);
    void slotFinished(bool ok, const QString &err, bool cancelled = false);
    void setupNotificationsOnJobFinished(Operation operation);

    friend class PackageJobPrivate;

    PackageJobPrivate *const d;
};

} // namespace Trove

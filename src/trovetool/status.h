#pragma once

namespace Trove
{
/**
 * The exit statuses of trovetool, as the manual page's EXIT STATUS and the
 * README's table give them. Scripts test these numbers: a status keeps its
 * number for good, and a new one takes a number of its own.
 */
enum class ToolStatus {
    Success = 0,
    //! The file of --appstream-metainfo-output cannot be opened or written.
    AppstreamOutputFailed = 1,
    //! --remove, --upgrade or --show of a package that is not installed where
    //! the run looks for it.
    NotInstalled = 2,
    //! No metadata found for --show or --appstream-metainfo.
    NoMetadata = 3,
    //! The install (or the install half of an upgrade) failed, another process
    //! held the package root's lock for too long, or there is no data
    //! directory to install into.
    InstallFailed = 4,
    //! --lint found errors: an install of the package would fail.
    LintErrors = 5,
    NoCommand = 6,
    //! --packageroot and --global given together.
    ConflictingRoots = 7,
    //! The removal failed (or, in an upgrade, moving the old version aside).
    RemovalFailed = 7,
    //! --pack wrote no archive.
    PackFailed = 8,
    //! --hash could compute no digest.
    NoHash = 9,
    //! --appstream-metainfo found no description.
    NoDescription = 10,
    //! An unknown option, an option without its value, an argument that no
    //! option takes, or an empty --packageroot.
    UsageError = 11,
    //! No structure is known for the package type that the run works on.
    UnknownType = 12,
    //! What the command found could not be written to standard output.
    OutputFailed = 13,
    //! --verify-installed found an installed package that differs from its
    //! record: a changed, missing or extra entry.
    PackageModified = 14,
    //! --verify-installed (or --files) found a package without a record (one
    //! installed before records were kept), with a damaged record, or whose
    //! files cannot be read.
    NotVerifiable = 15,
    //! --rollback of a package of which no previous version is kept.
    NoPreviousVersion = 16,
    // The failures of signatures, one for each of the library's codes 115
    // to 121, in their order.
    //! No signature where one is required.
    SignatureMissing = 20,
    //! The signature does not match the archive, or was changed.
    SignatureMismatch = 21,
    //! The signature is by a key that is not trusted.
    UntrustedKey = 22,
    //! The signature's trusted comment names another package or version.
    SignatureCommentMismatch = 23,
    //! An upgrade of a signed package is signed by another key, or not signed.
    SignerChanged = 24,
    //! An upgrade to a lower version than the installed signed one.
    SignedDowngrade = 25,
    //! A key, signature or archive file cannot be read.
    UnreadableSignature = 26,
    // A change ended by a signal, the way a cancelled job ends: 128 and the
    // signal's number, as a shell reports a program that the signal ended.
    //! SIGINT (Ctrl-C).
    Interrupted = 130,
    //! SIGTERM.
    Terminated = 143,
};

inline int exitCode(ToolStatus status)
{
    return static_cast<int>(status);
}
} // namespace Trove

// Internal to libtrove: not API, never installed.
#pragma once

#include "minisign_p.h"

#include <trove/package.h>
#include <trove/publickey.h>

#include <QSharedData>
#include <QString>

#include <sys/types.h>

namespace Trove
{
//! What tells one file from another and a written file from the same file
//! unwritten: a write changes the status change time, which no one can set
//! back.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    qint64 modified = 0;
    qint64 changed = 0;

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified
            && changed == other.changed;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

//! The identity of the open file fd; size -1 when it cannot be told.
FileIdentity fileIdentity(int fd);

//! The package that a trusted comment names.
struct SignedPackage
{
    QString id;
    QString version;
    //! False when the comment names no package, or a field twice.
    bool named = false;
};

//! The trusted comment of a package's signature: "id=<id> version=<version>".
QByteArray trustedCommentFor(const QString &pluginId, const QString &version);

//! Whether an identifier and a version fit in a trusted comment: neither holds
//! a space, a control character or '='.
bool fitsTrustedComment(const QString &value);

//! The package that comment names: its "id" and "version" fields.
SignedPackage signedPackage(const QByteArray &comment);

class PackageSignaturePrivate : public QSharedData
{
public:
    Package::JobError error = Package::SignatureMissingError;
    QString errorString;
    QString archive;
    QString signatureFile;
    QString keyId;
    PublicKey signer;
    QString trustedComment;
    SignedPackage package;
    FileIdentity identity;
};
} // namespace Trove

// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include "packagefilesystem_p.h"

#include <trove/trove_export.h>

#include <QString>

#include <optional>

namespace Trove
{
/**
 * What an install remembers of a package, in the hidden file
 * ".trove-record.json" inside the installed package directory: one JSON
 * object on one line, its "format" (1), the package's "id", "version" and
 * "type", and for a package
 * installed from a signed archive its signer, "signer" (the key id) and
 * "signerKey" (the public key's base64 line, so that the pin is the key
 * itself: a key id is chosen by whoever makes the key, and another trusted
 * author could make one with the same id).
 *
 * The record is written into the staged package before the rename that
 * publishes it, so that it goes into place with the package in one step.
 * Hidden entries are never installed from a package, listed, hashed or
 * packed, so it cannot clash with what the package holds. A package without
 * a record was installed before records existed, or unsigned: it lists,
 * shows, removes and upgrades as any other.
 */
struct TROVE_EXPORT InstalledRecord
{
    QString id;
    QString version;
    QString type;
    //! Empty for a package installed unsigned.
    QString signer;
    QByteArray signerKey;

    static QString fileName();

    //! The record of the installed package directory packageDirectory; none
    //! when it has none, or one that cannot be read (with a warning).
    static std::optional<InstalledRecord> read(const QString &packageDirectory);

    //! Writes the record into the (staged) package directory packageDirectory.
    FileSystemResult write(const QString &packageDirectory) const;
};
} // namespace Trove

// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <QString>
#include <QVector>

namespace Trove
{
//! One entry that an install of a package directory copies.
struct InstallableEntry
{
    enum class Kind { Directory, File, SymLink };

    //! Relative to the package directory, '/'-separated.
    QString path;
    Kind kind = Kind::File;
    //! For a link: its text, which the installed link holds as it is.
    QString linkTarget;
    //! The permission bits on disk (07777), set-uid and set-gid included,
    //! although an install never sets those.
    uint permissions = 0;
    //! For a file: its size in bytes.
    qint64 size = 0;

    bool isExecutable() const { return (permissions & 0111) != 0; }
};

//! One entry of a package directory that an install leaves out, and why.
struct LeftOutEntry
{
    enum class Reason {
        //! Its name begins with '.'; nothing below it is looked at.
        Hidden,
        //! A symbolic link that leads out of the package.
        LinkLeadsOutside,
        //! A symbolic link that leads to nothing that is installed: a hidden
        //! or special entry, or nothing at all.
        LinkLeadsToLeftOut,
        //! A FIFO, socket or device.
        SpecialFile,
        //! A hard link of an archive whose target is outside the package.
        HardLinkLeadsOutside,
        //! A hard link of an archive whose target is nothing that is
        //! installed: a hidden or special entry, or nothing at all.
        HardLinkLeadsToLeftOut,
    };

    QString path;
    Reason reason = Reason::Hidden;
};

//! What an install copies of a package directory, and what it leaves out.
struct PackageContents
{
    //! In byte order of their UTF-8 paths, so every directory comes before
    //! what it holds.
    QVector<InstallableEntry> entries;
    //! In byte order of their paths too.
    QVector<LeftOutEntry> leftOut;

    //! The bytes of all files.
    qint64 totalSize() const;
};

/**
 * The entries of the package directory directory that an install copies into
 * the package root, the one rule for every reader (the copy, the packer and
 * the linter):
 * - hidden entries (names beginning with '.') are left out, with everything
 *   below them;
 * - a symbolic link is kept, with its text exactly as written, when it leads
 *   to an entry that is installed too, resolved within the package as it will
 *   be installed (see PackageLinkJudge); one that leads out of the package,
 *   nowhere, or to a hidden or special entry is left out;
 * - FIFOs, sockets and devices are left out;
 * - regular files and directories are kept.
 * A directory that cannot be listed (directory itself, or one below it)
 * fails the whole, with the error number and a reason that names it: an
 * install would copy it empty.
 */
Result<PackageContents> installableEntries(const QString &directory);
} // namespace Trove

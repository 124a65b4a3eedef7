#pragma once

// Internal to VArchive: not API, never installed.

#include <QByteArray>
#include <QString>

/**
 * The names of an entry exactly as its archive holds them, as far as
 * libarchive's differ: libarchive gives UTF-8 names in normalization form C
 * and ends them at a NUL byte.
 */
struct VStoredNames
{
    //! False where nothing is known beyond libarchive's names.
    bool known = false;
    QByteArray path;
    //! The target of a symbolic or hard link.
    QByteArray linkTarget;
    //! The name or link target goes on after a NUL byte.
    bool pathHasNul = false;
    bool linkTargetHasNul = false;
    //! Why the entry is refused whatever its names, or an empty string.
    QString refusal;

    //! Whether read, libarchive's name, is stored: as it stands, or in
    //! normalization form C where libarchive normalizes (normalized).
    static bool readsAs(const QByteArray &stored, bool normalized, const char *read);
};

#pragma once

// Internal to VArchive: not API, never installed.

#include "vstorednames_p.h"

#include <QByteArray>

#include <deque>

/**
 * The names of a tar's entries exactly as the archive holds them.
 *
 * libarchive turns the UTF-8 of pax "path" and "linkpath" records into
 * normalization form C ("cafe" with a combining accent becomes "café" with a
 * precomposed one) and cuts them at a NUL byte: two entries whose names
 * differ only in normalization would be one name, and a name or a link target
 * would be shortened without a word. The tap reads the same uncompressed
 * stream as libarchive's tar reader, block after block, follows its headers
 * and keeps the names of each entry as they stand, for take() to hand out in
 * the order libarchive reads the entries.
 *
 * The tap decides nothing on its own: it hands out a name only where the name
 * libarchive read is that name, or that name normalized, so a stream the tap
 * cannot follow (a header form it does not know, damage) means no more than
 * that libarchive's names stand for the rest of the pass.
 */
class VTarHeaderTap
{
public:
    //! The next bytes of the uncompressed stream.
    void feed(const char *data, size_t size);
    //! The names of the entry libarchive read next, given libarchive's path and
    //! link target (symbolic or hard) of it; a null linkTarget for none.
    VStoredNames take(const char *path, const char *linkTarget);

private:
    enum class Extension { None, Pax, LongName, LongLink };

    void readHeader();
    void readExtension();
    void lose();

    //! The header being filled, and how much of it is there.
    char m_block[512];
    size_t m_filled = 0;
    //! Bytes of data (and padding) to pass over before the next header.
    qint64 m_skip = 0;
    //! The data of an extension header being gathered, and how much is still to come.
    Extension m_extension = Extension::None;
    QByteArray m_extensionData;
    qint64 m_extensionLeft = 0;
    //! Further sparse headers that follow an old GNU sparse header.
    bool m_sparseHeadersFollow = false;

    //! What extension headers said of the next entry.
    struct Pending
    {
        bool hasPath = false;
        QByteArray path;
        bool hasLinkTarget = false;
        QByteArray linkTarget;
        bool pathHasNul = false;
        bool linkTargetHasNul = false;
        //! Whether the path and link target came from pax records, which libarchive normalizes.
        bool pathFromPax = false;
        bool linkTargetFromPax = false;
        qint64 size = -1;
    } m_pending;

    struct Item
    {
        QByteArray path;
        QByteArray linkTarget;
        bool pathFromPax = false;
        bool linkTargetFromPax = false;
        bool pathHasNul = false;
        bool linkTargetHasNul = false;
    };
    //! Entries read by the tap and not yet by libarchive, in stream order.
    std::deque<Item> m_items;
    //! The stream is no longer followed: its end, or a header not understood.
    bool m_lost = false;
};

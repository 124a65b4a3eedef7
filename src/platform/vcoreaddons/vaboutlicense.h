#pragma once

#include <vcoreaddons/vcoreaddons_export.h>

#include <QString>

/**
 * A software licence named by a keyword as package metadata writes it
 * ("GPL", "GPL-2.0+", "LGPL-2.1+", "MIT", "BSD", "Apache-2.0", ...).
 *
 * byKeyword() knows the common keywords (matched without regard to case and
 * to the separators ' ', '_' and '-') and maps each to its SPDX licence
 * identifier. An unknown keyword gives a record whose spdx() is the keyword
 * itself, unchanged, so that a metadata file that already names an SPDX
 * expression keeps it.
 */
class VCOREADDONS_EXPORT VAboutLicense
{
public:
    /**
     * The licence record for keyword. An unknown keyword gives a record whose
     * spdx() is the keyword itself, so that an SPDX expression written into
     * the metadata ("GPL-2.0-only OR MIT") is passed on as it is.
     */
    static VAboutLicense byKeyword(const QString &keyword);

    /** The keyword this record was made from. */
    QString keyword() const;
    /** The SPDX identifier, or the keyword unchanged when it is not known. */
    QString spdx() const;
    /** Whether the keyword is one of the known ones. */
    bool isKnown() const;

private:
    VAboutLicense(const QString &keyword, const QString &spdx, bool known);

    QString m_keyword;
    QString m_spdx;
    bool m_known = false;
};

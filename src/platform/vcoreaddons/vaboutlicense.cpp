#include "vaboutlicense.h"

#include <QLatin1String>

namespace
{

struct LicenseKeyword
{
    const char *keyword;
    const char *spdx;
};

// Each keyword as metadata files write it, with its current SPDX identifier.
// The current SPDX identifiers are listed as keywords too, so that they count
// as known, and so are the deprecated ones ("GPL-2.0", "GPL-2.0+"), which map
// to their replacements.
//
// A licence named without a version ("GPL", "LGPL", "AGPL") is, by the terms
// of those licences, "any version ever published": that is the first version
// or any later one. "BSD" alone names the two-clause licence, the smallest one
// the name covers; "Apache" and "MPL" alone name their current versions.
constexpr LicenseKeyword s_licenseKeywords[] = {
    { "GPL", "GPL-1.0-or-later" },
    { "GPL+", "GPL-1.0-or-later" },
    { "GPL-1.0-or-later", "GPL-1.0-or-later" },
    { "GPL-2", "GPL-2.0-only" },
    { "GPL-2.0", "GPL-2.0-only" },
    { "GPLv2", "GPL-2.0-only" },
    { "GPL-2.0-only", "GPL-2.0-only" },
    { "GPL-2+", "GPL-2.0-or-later" },
    { "GPL-2.0+", "GPL-2.0-or-later" },
    { "GPLv2+", "GPL-2.0-or-later" },
    { "GPL-2.0-or-later", "GPL-2.0-or-later" },
    { "GPL-3", "GPL-3.0-only" },
    { "GPL-3.0", "GPL-3.0-only" },
    { "GPLv3", "GPL-3.0-only" },
    { "GPL-3.0-only", "GPL-3.0-only" },
    { "GPL-3+", "GPL-3.0-or-later" },
    { "GPL-3.0+", "GPL-3.0-or-later" },
    { "GPLv3+", "GPL-3.0-or-later" },
    { "GPL-3.0-or-later", "GPL-3.0-or-later" },
    { "LGPL", "LGPL-2.0-or-later" },
    { "LGPL+", "LGPL-2.0-or-later" },
    { "LGPL-2", "LGPL-2.0-only" },
    { "LGPL-2.0", "LGPL-2.0-only" },
    { "LGPLv2", "LGPL-2.0-only" },
    { "LGPL-2.0-only", "LGPL-2.0-only" },
    { "LGPL-2+", "LGPL-2.0-or-later" },
    { "LGPL-2.0+", "LGPL-2.0-or-later" },
    { "LGPLv2+", "LGPL-2.0-or-later" },
    { "LGPL-2.0-or-later", "LGPL-2.0-or-later" },
    { "LGPL-2.1", "LGPL-2.1-only" },
    { "LGPLv2.1", "LGPL-2.1-only" },
    { "LGPL-2.1-only", "LGPL-2.1-only" },
    { "LGPL-2.1+", "LGPL-2.1-or-later" },
    { "LGPLv2.1+", "LGPL-2.1-or-later" },
    { "LGPL-2.1-or-later", "LGPL-2.1-or-later" },
    { "LGPL-3", "LGPL-3.0-only" },
    { "LGPL-3.0", "LGPL-3.0-only" },
    { "LGPLv3", "LGPL-3.0-only" },
    { "LGPL-3.0-only", "LGPL-3.0-only" },
    { "LGPL-3+", "LGPL-3.0-or-later" },
    { "LGPL-3.0+", "LGPL-3.0-or-later" },
    { "LGPLv3+", "LGPL-3.0-or-later" },
    { "LGPL-3.0-or-later", "LGPL-3.0-or-later" },
    { "AGPL", "AGPL-3.0-or-later" },
    { "AGPL-3.0", "AGPL-3.0-only" },
    { "AGPLv3", "AGPL-3.0-only" },
    { "AGPL-3.0-only", "AGPL-3.0-only" },
    { "AGPL-3.0+", "AGPL-3.0-or-later" },
    { "AGPLv3+", "AGPL-3.0-or-later" },
    { "AGPL-3.0-or-later", "AGPL-3.0-or-later" },
    { "MIT", "MIT" },
    { "X11", "X11" },
    { "BSD", "BSD-2-Clause" },
    { "BSD-2-Clause", "BSD-2-Clause" },
    { "BSD-3-Clause", "BSD-3-Clause" },
    { "Apache", "Apache-2.0" },
    { "Apache-2.0", "Apache-2.0" },
    { "Artistic", "Artistic-1.0" },
    { "Artistic-1.0", "Artistic-1.0" },
    { "Artistic-2.0", "Artistic-2.0" },
    { "MPL", "MPL-2.0" },
    { "MPL-1.1", "MPL-1.1" },
    { "MPL-2.0", "MPL-2.0" },
    { "QPL", "QPL-1.0" },
    { "QPL-1.0", "QPL-1.0" },
    { "ISC", "ISC" },
    { "Zlib", "Zlib" },
    { "CC0", "CC0-1.0" },
    { "CC0-1.0", "CC0-1.0" },
    { "CC-BY-SA-4.0", "CC-BY-SA-4.0" },
    { "Unlicense", "Unlicense" },
};

// "GPL-2.0+", "gpl 2.0+" and "GPL_2.0+" are the same keyword.
QString normalizedKeyword(const QString &keyword)
{
    QString normalized;
    normalized.reserve(keyword.size());
    for (const QChar c : keyword) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('_') && c != QLatin1Char('-')) {
            normalized.append(c.toLower());
        }
    }
    return normalized;
}

} // namespace

VAboutLicense::VAboutLicense(const QString &keyword, const QString &spdx, bool known)
    : m_keyword(keyword)
    , m_spdx(spdx)
    , m_known(known)
{
}

VAboutLicense VAboutLicense::byKeyword(const QString &keyword)
{
    const QString normalized = normalizedKeyword(keyword);
    if (!normalized.isEmpty()) {
        for (const LicenseKeyword &entry : s_licenseKeywords) {
            if (normalizedKeyword(QLatin1String(entry.keyword)) == normalized) {
                return VAboutLicense(keyword, QLatin1String(entry.spdx), true);
            }
        }
    }
    return VAboutLicense(keyword, keyword, false);
}

QString VAboutLicense::keyword() const
{
    return m_keyword;
}

QString VAboutLicense::spdx() const
{
    return m_spdx;
}

bool VAboutLicense::isKnown() const
{
    return m_known;
}

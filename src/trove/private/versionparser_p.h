// Internal to libtrove: not API, never installed.
#pragma once

#include "trove_autotest_export_p.h"

#include <QString>

namespace Trove
{
//! True when version2 is newer than version1 (the installed version first).
TROVE_AUTOTEST_EXPORT bool isVersionNewer(const QString &version1, const QString &version2);
} // namespace Trove

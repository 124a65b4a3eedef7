// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>

namespace Trove
{
//! True when version2 is newer than version1 (the installed version first).
bool isVersionNewer(const QString &version1, const QString &version2);
} // namespace Trove

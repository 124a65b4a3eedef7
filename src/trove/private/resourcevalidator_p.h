// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <QString>

class QByteArray;

namespace Trove
{
//! The verdict on a compiled resource file: success when Qt may register it;
//! otherwise why not, in a few translated words.
using ResourceCheck = Result<void>;

/**
 * Checks a compiled Qt resource file (format versions 1 to 3, as rcc writes
 * them) before Qt's resource system is given it. QResource trusts every
 * offset in the file, so a damaged or hostile file makes it read far outside
 * the mapping and crash whoever looks a path up; this walks everything that
 * Qt would ever read, with bounds checked, and decompresses every compressed
 * file in pieces to prove its stated size.
 */
ResourceCheck checkResourceData(const QByteArray &data);
//! checkResourceData() on the content of fileName.
ResourceCheck checkResourceFile(const QString &fileName);

//! checkResourceFile(), with one warning on TROVE_LOG that names the file and
//! the reason when the file is refused.
bool isUsableResourceFile(const QString &fileName);
} // namespace Trove

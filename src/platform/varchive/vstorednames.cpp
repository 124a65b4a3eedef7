#include "private/vstorednames_p.h"

#include <qtcompat_p.h>

bool VStoredNames::readsAs(const QByteArray &stored, bool normalized, const char *read)
{
    const QByteArray readName = read ? QByteArray(read) : QByteArray();
    if (stored == readName)
        return true;
    // Names as stored end at their first NUL, as libarchive's do.
    return normalized && QtCompat::isValidUtf8(stored.constData())
        && QString::fromUtf8(stored).normalized(QString::NormalizationForm_C).toUtf8() == readName;
}

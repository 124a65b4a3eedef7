/*
 * Copies path parts character by character into one string, dropping each '/' that would follow
 * another, so the result needs no second pass to clean it.
 */
#include "filepath_p.h"

namespace Trove
{
QString joinPath(std::initializer_list<QString> parts)
{
    qsizetype size = 0;
    for (const QString &part : parts)
        size += part.size() + 1;
    QString joined;
    joined.reserve(size);
    for (const QString &part : parts) {
        for (const QChar c : part) {
            if (c == QLatin1Char('/') && joined.endsWith(QLatin1Char('/')))
                continue;
            joined += c;
        }
        if (!part.isEmpty() && !joined.endsWith(QLatin1Char('/')))
            joined += QLatin1Char('/');
    }
    // The loop turns {"a/", "/b"} into "a/b/", and this takes off the last slash, which only a
    // root keeps.
    if (joined.endsWith(QLatin1Char('/')) && joined != QLatin1String("/") && joined != QLatin1String(":/"))
        joined.chop(1);
    return joined;
}

QString withTrailingSlash(const QString &path)
{
    const QString joined = joinPath({ path });
    return joined.isEmpty() || joined.endsWith(QLatin1Char('/')) ? joined : joined + QLatin1Char('/');
}
} // namespace Trove

#include "versionparser_p.h"

#include <QStringList>

#include <algorithm>

namespace Trove
{
namespace
{
bool isNumber(QStringView segment)
{
    return !segment.isEmpty() && std::all_of(segment.begin(), segment.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// Compares two runs of ASCII digits by value, however long they are: without
// leading zeros, the longer run is the larger number, and runs of one length
// compare like their text.
int compareNumbers(QStringView left, QStringView right)
{
    const auto withoutLeadingZeros = [](QStringView number) {
        int zeros = 0;
        while (zeros < number.size() && number.at(zeros) == QLatin1Char('0')) {
            ++zeros;
        }
        return number.mid(zeros);
    };
    left = withoutLeadingZeros(left);
    right = withoutLeadingZeros(right);
    if (left.size() != right.size()) {
        return left.size() < right.size() ? -1 : 1;
    }
    return left.compare(right);
}

int compareSegments(const QString &older, const QString &newer)
{
    if (isNumber(older) && isNumber(newer)) {
        return compareNumbers(older, newer);
    }
    return older.compare(newer);
}
} // namespace

/**
 * Returns whether \a version2 is newer than \a version1.
 *
 * Both are split at every '.', and the first pair of segments that differ
 * decides. Two segments made of digits only are compared as numbers, so 1.10
 * is newer than 1.9 and 1.01 is as new as 1.1; any other pair is compared as
 * text, UTF-16 code unit by code unit. When every compared segment is equal,
 * the version with more segments is the newer one.
 */
bool isVersionNewer(const QString &version1, const QString &version2)
{
    if (version1 == version2) {
        return false;
    }
    const QStringList oldVersionChunks = version1.split(QLatin1Char('.'));
    const QStringList versionChunks = version2.split(QLatin1Char('.'));
    const int length = std::min(oldVersionChunks.size(), versionChunks.size());
    for (int i = 0; i < length; ++i) {
        const int order = compareSegments(oldVersionChunks.at(i), versionChunks.at(i));
        if (order != 0) {
            return order < 0;
        }
    }
    return oldVersionChunks.size() < versionChunks.size();
}
} // namespace Trove

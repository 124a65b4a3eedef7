#include "versionparser_p.h"

#include <QStringList>

#include <algorithm>

namespace Trove
{
namespace
{
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

//! The end of the run of digits, or of other characters, that starts at start.
int runEnd(QStringView segment, int start)
{
    const bool digits = isDigit(segment.at(start));
    int end = start + 1;
    while (end < segment.size() && isDigit(segment.at(end)) == digits) {
        ++end;
    }
    return end;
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
    return sign(left.compare(right));
}

// Compares two segments run by run. Runs of digits compare as numbers, other
// runs as text (UTF-16 code unit by code unit, a proper prefix first), and a
// run of digits comes before a run of anything else, as a digit comes before
// a letter in text order. A segment whose runs all equal the first runs of
// the other comes first. Comparing whole segments as text where they mix
// digits and letters would not be an order: 9 < 10 as numbers, 10 < 3N and
// 3N < 9 as text.
int compareSegments(QStringView older, QStringView newer)
{
    int i = 0;
    int j = 0;
    while (i < older.size() && j < newer.size()) {
        const bool olderDigits = isDigit(older.at(i));
        const bool newerDigits = isDigit(newer.at(j));
        if (olderDigits != newerDigits) {
            return olderDigits ? -1 : 1;
        }
        const int olderEnd = runEnd(older, i);
        const int newerEnd = runEnd(newer, j);
        const QStringView olderRun = older.mid(i, olderEnd - i);
        const QStringView newerRun = newer.mid(j, newerEnd - j);
        const int order = olderDigits ? compareNumbers(olderRun, newerRun) : sign(olderRun.compare(newerRun));
        if (order != 0) {
            return order;
        }
        i = olderEnd;
        j = newerEnd;
    }
    return int(i < older.size()) - int(j < newer.size());
}
} // namespace

/**
 * Returns whether \a version2 is newer than \a version1.
 *
 * Both are split at every '.', and the first pair of segments that differ
 * decides; when every compared segment is equal, the version with more
 * segments is the newer one. Within a segment, runs of digits compare as
 * numbers, so 1.10 is newer than 1.9 and 1.01 is as new as 1.1; other runs
 * compare as text, and digits come before other characters where the two
 * meet (1.9 before 1.a, 1.1 before 1.1a). This is a strict order: of two
 * versions that differ in more than leading zeros, exactly one is newer.
 */
bool isVersionNewer(const QString &version1, const QString &version2)
{
    if (version1 == version2) {
        return false;
    }
    const auto oldVersionChunks = QStringView(version1).split(QLatin1Char('.'));
    const auto versionChunks = QStringView(version2).split(QLatin1Char('.'));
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

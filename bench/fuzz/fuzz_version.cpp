// Splits one input at line feeds into three versions and checks that "newer"
// is a strict order on them: never newer than itself, never both ways round,
// transitive, with "as new as" (neither newer) transitive too, and of two
// versions exactly one newer unless they differ only in leading zeros of runs
// of digits. Aborts on the first law broken.

#include "fuzzsandbox.h"

#include <trove/private/versionparser_p.h>

#include <QStringList>

namespace
{
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The oracle for "as new as": the version without the leading zeros of its
// runs of digits, written here apart from the comparison it checks.
QString withoutLeadingZeros(const QString &version)
{
    QString result;
    int i = 0;
    while (i < version.size()) {
        if (!isDigit(version.at(i))) {
            result += version.at(i++);
            continue;
        }
        int end = i;
        while (end < version.size() && isDigit(version.at(end)))
            ++end;
        while (i < end - 1 && version.at(i) == QLatin1Char('0'))
            ++i;
        result += version.mid(i, end - i);
        i = end;
    }
    return result;
}

QString describe(std::initializer_list<QString> versions)
{
    QStringList quoted;
    for (const QString &version : versions)
        quoted.append(QLatin1Char('"') + version + QLatin1Char('"'));
    return quoted.join(QLatin1String(", "));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QStringList parts
        = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size)).split(QLatin1Char('\n'));
    const QString versions[]
        = { parts.at(0), parts.value(1, parts.at(0)), parts.value(2, parts.value(1, parts.at(0))) };
    const auto newer = [](const QString &a, const QString &b) { return Trove::isVersionNewer(a, b); };
    const auto asNew = [&](const QString &a, const QString &b) { return !newer(a, b) && !newer(b, a); };

    for (const QString &a : versions) {
        if (newer(a, a))
            fuzzViolation("newer than itself", describe({ a }));
        for (const QString &b : versions) {
            if (newer(a, b) && newer(b, a))
                fuzzViolation("newer both ways round", describe({ a, b }));
            if (asNew(a, b) != (withoutLeadingZeros(a) == withoutLeadingZeros(b)))
                fuzzViolation(
                    "as new as each other exactly when they differ in leading zeros only", describe({ a, b }));
            for (const QString &c : versions) {
                if (newer(a, b) && newer(b, c) && !newer(a, c))
                    fuzzViolation("newer is not transitive", describe({ a, b, c }));
                if (asNew(a, b) && asNew(b, c) && !asNew(a, c))
                    fuzzViolation("as new as is not transitive", describe({ a, b, c }));
            }
        }
    }
    return 0;
}

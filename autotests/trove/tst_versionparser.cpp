#include <trove/private/versionparser_p.h>

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <vector>

class tst_VersionParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isVersionNewer_data();
    void isVersionNewer();
    void isStrictOrder();
};

namespace
{
// The same version with the leading zeros of every run of digits removed:
// versions that differ only there are as new as each other.
QString withoutLeadingZeros(const QString &version)
{
    static const QRegularExpression leadingZeros(QStringLiteral("(?<![0-9])0+(?=[0-9])"));
    return QString(version).remove(leadingZeros);
}

// A version of up to four segments (some of them empty) over digits, letters,
// '-', '~' and '+', from a small alphabet so that versions often share
// segments and runs; every fourth one gets extra leading zeros before a run of
// digits of an earlier one, so that as-new pairs turn up too.
QStringList randomVersions(QRandomGenerator &random, int count)
{
    static const QString alphabet = QStringLiteral("0019aAbz-~+");
    QStringList versions;
    while (versions.size() < count) {
        if (versions.size() % 4 == 3) {
            QString padded = versions.at(int(random.bounded(versions.size())));
            const int digit = padded.indexOf(QRegularExpression(QStringLiteral("(?<![0-9])[0-9]")));
            if (digit >= 0) {
                versions.append(padded.insert(digit, QString(int(random.bounded(1, 3)), QLatin1Char('0'))));
                continue;
            }
        }
        QStringList segments;
        const int segmentCount = int(random.bounded(1, 5));
        for (int s = 0; s < segmentCount; ++s) {
            QString segment;
            const int length = int(random.bounded(0, 4));
            for (int c = 0; c < length; ++c)
                segment += alphabet.at(int(random.bounded(alphabet.size())));
            segments.append(segment);
        }
        versions.append(segments.join(QLatin1Char('.')));
    }
    return versions;
}
} // namespace

void tst_VersionParser::isVersionNewer_data()
{
    QTest::addColumn<QString>("installed");
    QTest::addColumn<QString>("candidate");
    QTest::addColumn<bool>("newer");

    const auto row = [](const char *name, const char *installed, const char *candidate, bool newer) {
        QTest::newRow(name) << QString::fromUtf8(installed) << QString::fromUtf8(candidate) << newer;
    };
    row("extra segment", "1.1", "1.1.1", true);
    row("missing segment", "1.1.1", "1.1", false);
    row("last segment higher", "1.1.1", "1.1.2", true);
    row("first segment higher", "1.1.2", "2.1", true);
    row("higher but shorter", "0.1.2", "2", true);
    row("lower but longer", "1", "0.1.2", false);
    row("equal", "1.1", "1.1", false);
    row("empty installed", "", "1", true);
    row("empty candidate", "1", "", false);
    row("both empty", "", "", false);

    row("two digits after one", "1.9", "1.10", true);
    row("one digit after two", "1.10", "1.9", false);
    row("third segment two digits", "2.0.9", "2.0.10", true);
    row("third segment back to one digit", "2.0.10", "2.0.9", false);
    row("leading zero is the same number", "1.01", "1.1", false);
    row("leading zero, other way round", "1.1", "1.01", false);
    row("leading zeros do not make a number larger", "1.002", "1.10", true);
    row("only zeros", "1.000", "1.0.1", true);
    row("digit runs beyond 64 bits", "1.18446744073709551616", "1.18446744073709551617", true);
    row("longer digit run is larger", "99999999999999999999999999", "100000000000000000000000000", true);
    row("long run, leading zeros", "0000000000000000000000000000009", "10", true);

    row("letters compare as text", "1a", "1b", true);
    row("letters compare as text, reversed", "1b", "1a", false);
    row("mixed segments compare their numbers", "1.10a", "1.9a", false);
    row("mixed segments compare their numbers, reversed", "1.9a", "1.10a", true);
    row("numbers after equal text", "1.1-2", "1.1-10", true);
    row("digits before punctuation", "1.9", "1.-", true);
    row("digits before tilde", "1.9", "1.~", true);
    row("leading zeros inside a segment", "1.01a", "1.1a", false);
    row("leading zeros inside a segment, other way round", "1.1a", "1.01a", false);
    row("digits against letters", "1.9", "1.a", true);
    row("suffix after equal digits", "1.1", "1.1a", true);
    row("empty segment before digits", "1..2", "1.0.2", true);
    row("non-ASCII digits are not numbers", "1.\u0661\u0660", "1.\u0669", true);

    // Comparing mixed segments as text went round in circles: 9 < 10 < 3N < 9
    // and 1a < 9 < 10 < 1a.
    row("cycle 9/10/3N: 9 before 10", "9", "10", true);
    row("cycle 9/10/3N: 3N before 10", "3N", "10", true);
    row("cycle 9/10/3N: 10 after 3N", "10", "3N", false);
    row("cycle 9/10/3N: 3N before 9", "3N", "9", true);
    row("cycle 9/10/3N: 9 after 3N", "9", "3N", false);
    row("cycle 1a/9/10: 1a before 9", "1a", "9", true);
    row("cycle 1a/9/10: 9 after 1a", "9", "1a", false);
    row("cycle 1a/9/10: 1a before 10", "1a", "10", true);
    row("cycle 1a/9/10: 10 after 1a", "10", "1a", false);
}

void tst_VersionParser::isVersionNewer()
{
    QFETCH(QString, installed);
    QFETCH(QString, candidate);
    QFETCH(bool, newer);

    QCOMPARE(Trove::isVersionNewer(installed, candidate), newer);
}

// "Newer" must be a strict order, whatever the versions hold: irreflexive,
// asymmetric and transitive, with "as new as" (neither newer) transitive too,
// and exactly one of two versions newer unless they differ only in leading
// zeros. An update that is always "newer" then can never go round in a circle.
void tst_VersionParser::isStrictOrder()
{
    const quint32 seed = qEnvironmentVariableIsSet("TROVE_VERSION_SEED")
        ? quint32(qEnvironmentVariableIntValue("TROVE_VERSION_SEED"))
        : 20240611u;
    qInfo("random versions from seed %u (set TROVE_VERSION_SEED to choose another)", seed);
    QRandomGenerator random(seed);
    const QStringList versions = randomVersions(random, 400);
    const int n = versions.size();

    // Every pair compared once; the laws are then checked on the table.
    std::vector<char> table(static_cast<size_t>(n) * static_cast<size_t>(n));
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b)
            table[static_cast<size_t>(a * n + b)] = Trove::isVersionNewer(versions.at(a), versions.at(b));
    }
    // newer(a, b): b is newer than a.
    const auto newer = [&](int a, int b) { return table[static_cast<size_t>(a * n + b)] != 0; };
    const auto asNew = [&](int a, int b) { return !newer(a, b) && !newer(b, a); };
    const auto describe = [&](std::initializer_list<int> indexes, const char *separator) {
        QStringList parts;
        for (const int index : indexes)
            parts.append(QLatin1Char('"') + versions.at(index) + QLatin1Char('"'));
        return parts.join(QLatin1String(separator)).toUtf8();
    };

    for (int a = 0; a < n; ++a) {
        // Each message is made only for a failure: 160,000 pairs and more triples.
        if (newer(a, a))
            QFAIL(describe({ a }, "").constData());
        for (int b = 0; b < n; ++b) {
            if (newer(a, b) && newer(b, a))
                QFAIL(describe({ a, b }, " and ").constData());
            const bool equivalent = withoutLeadingZeros(versions.at(a)) == withoutLeadingZeros(versions.at(b));
            if (asNew(a, b) != equivalent)
                QFAIL(describe({ a, b }, " and ").constData());
        }
    }
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            const bool abNewer = newer(a, b);
            const bool abAsNew = asNew(a, b);
            if (!abNewer && !abAsNew)
                continue;
            for (int c = 0; c < n; ++c) {
                if (abNewer && newer(b, c) && !newer(a, c))
                    QFAIL(describe({ a, b, c }, " < ").constData());
                if (abAsNew && asNew(b, c) && !asNew(a, c))
                    QFAIL(describe({ a, b, c }, " ~ ").constData());
            }
        }
    }
}

QTEST_GUILESS_MAIN(tst_VersionParser)
#include "tst_versionparser.moc"

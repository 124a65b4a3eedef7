#include <trove/private/versionparser_p.h>

#include <QTest>

class tst_VersionParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isVersionNewer_data();
    void isVersionNewer();
};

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
    row("mixed segments keep text order", "1.10a", "1.9a", true);
    row("digits against letters", "1.9", "1.a", true);
    row("suffix after equal digits", "1.1", "1.1a", true);
    row("empty segment before digits", "1..2", "1.0.2", true);
    row("non-ASCII digits are not numbers", "1.\u0661\u0660", "1.\u0669", true);
}

void tst_VersionParser::isVersionNewer()
{
    QFETCH(QString, installed);
    QFETCH(QString, candidate);
    QFETCH(bool, newer);

    QCOMPARE(Trove::isVersionNewer(installed, candidate), newer);
}

QTEST_GUILESS_MAIN(tst_VersionParser)
#include "tst_versionparser.moc"

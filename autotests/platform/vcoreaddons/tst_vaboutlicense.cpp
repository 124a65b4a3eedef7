#include <vcoreaddons/vaboutlicense.h>

#include <QTest>

class VAboutLicenseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void byKeyword_data();
    void byKeyword();
};

void VAboutLicenseTest::byKeyword_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("spdx");
    QTest::addColumn<bool>("known");

    // A bare family name means any version: GPL starts at 1.0 and LGPL at 2.0. With a version, a
    // trailing "+" gives "-or-later", and no "+" gives "-only".
    QTest::newRow("GPL") << QStringLiteral("GPL") << QStringLiteral("GPL-1.0-or-later") << true;
    QTest::newRow("GPL-2.0") << QStringLiteral("GPL-2.0") << QStringLiteral("GPL-2.0-only") << true;
    QTest::newRow("GPL-2.0+") << QStringLiteral("GPL-2.0+") << QStringLiteral("GPL-2.0-or-later") << true;
    QTest::newRow("GPLv3+") << QStringLiteral("GPLv3+") << QStringLiteral("GPL-3.0-or-later") << true;
    QTest::newRow("LGPL") << QStringLiteral("LGPL") << QStringLiteral("LGPL-2.0-or-later") << true;
    QTest::newRow("LGPL-2.1+") << QStringLiteral("LGPL-2.1+") << QStringLiteral("LGPL-2.1-or-later") << true;
    QTest::newRow("LGPL-3.0") << QStringLiteral("LGPL-3.0") << QStringLiteral("LGPL-3.0-only") << true;
    QTest::newRow("MIT") << QStringLiteral("MIT") << QStringLiteral("MIT") << true;
    QTest::newRow("BSD") << QStringLiteral("BSD") << QStringLiteral("BSD-2-Clause") << true;
    QTest::newRow("Apache-2.0") << QStringLiteral("Apache-2.0") << QStringLiteral("Apache-2.0") << true;
    QTest::newRow("current SPDX identifier")
        << QStringLiteral("LGPL-2.1-or-later") << QStringLiteral("LGPL-2.1-or-later") << true;
    // Matches like "GPL-2.0+": lower case, the underscore and the space before the plus make no
    // difference.
    QTest::newRow("case and separators") << QStringLiteral("gpl_2.0 +") << QStringLiteral("GPL-2.0-or-later") << true;
    QTest::newRow("unknown keyword") << QStringLiteral("Proprietary") << QStringLiteral("Proprietary") << false;
    // Expressions are not taken apart. Although both names in it are licenses, the whole text is
    // unknown and is passed through unchanged as the identifier.
    QTest::newRow("SPDX expression") << QStringLiteral("GPL-2.0-only OR MIT") << QStringLiteral("GPL-2.0-only OR MIT")
                                     << false;
    QTest::newRow("empty") << QString() << QString() << false;
}

void VAboutLicenseTest::byKeyword()
{
    QFETCH(QString, keyword);
    QFETCH(QString, spdx);
    QFETCH(bool, known);

    const VAboutLicense license = VAboutLicense::byKeyword(keyword);
    QCOMPARE(license.spdx(), spdx);
    QCOMPARE(license.isKnown(), known);
    // The keyword comes back as it was given, not in a normalised form: "gpl_2.0 +" stays "gpl_2.0
    // +".
    QCOMPARE(license.keyword(), keyword);
}

QTEST_GUILESS_MAIN(VAboutLicenseTest)

#include "tst_vaboutlicense.moc"

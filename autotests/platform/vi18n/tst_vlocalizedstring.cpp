/*
 * Checks message lookup in gettext catalogues and the filling of numbered placeholders.
 * initTestCase() points the library at the test catalogues, which has to happen before the first
 * lookup. Each row then selects its language with setLanguage(), builds a VLocalizedString and
 * compares its final text; cleanup() returns to no language. When a lookup finds nothing, the
 * result is the source text, so most failure cases expect the English input back.
 */
#include <vi18n/vlocalizedstring.h>

#include <QFileInfo>
#include <QTest>

#include <clocale>

// The test runner sets LC_ALL=C.UTF-8. Debian ships that locale in the essential
// libc-bin package, so nothing needs generating, and glibc, which ignores
// LANGUAGE under plain C, honours it under C.UTF-8: each case picks its
// language through LANGUAGE alone.
namespace
{
// The variable has to be set first, as setlocale() is the step that makes gettext look again. An
// empty value selects no language, which gives the source text.
void setLanguage(const QByteArray &language)
{
    qputenv("LANGUAGE", language);
    // gettext caches translations per locale, not per LANGUAGE; setting the
    // locale again is what tells it that the language changed.
    std::setlocale(LC_ALL, "");
}
} // namespace

class tst_VLocalizedString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void translate_data();
    void translate();
    void substitute_data();
    void substitute();
    void variadicHelpers();
};

void tst_VLocalizedString::initTestCase()
{
    // gettext does not report a missing catalogue, it returns the source text. This check turns a
    // catalogue that was not built into one clear failure instead of many wrong translations.
    QVERIFY(QFileInfo::exists(QStringLiteral(VI18N_TEST_LOCALE_DIR "/de/LC_MESSAGES/vi18ntest.mo")));
    // Read once, when a domain is first used: it must be set before any lookup.
    qputenv("VI18N_LOCALE_DIR", VI18N_TEST_LOCALE_DIR);
}

// Later tests count on this reset: variadicHelpers() expects English in its first check without
// setting a language itself.
void tst_VLocalizedString::cleanup()
{
    setLanguage(QByteArray());
}

void tst_VLocalizedString::translate_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("domain");
    // Empty means that no context is given; translate() then calls the helper without one.
    QTest::addColumn<QByteArray>("context");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("translated") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray() << QByteArray("Package")
                                << QStringLiteral("Paket");
    QTest::newRow("translated, non-ASCII")
        << QByteArray("de") << QByteArray("vi18ntest") << QByteArray() << QByteArray("Size") << QStringLiteral("Größe");
    // There is no separate expectation for de_AT: gettext drops the territory and uses the
    // catalogue for de.
    QTest::newRow("regional language falls back") << QByteArray("de_AT") << QByteArray("vi18ntest") << QByteArray()
                                                  << QByteArray("Package") << QStringLiteral("Paket");
    QTest::newRow("with context") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray("package type")
                                  << QByteArray("wallpaper") << QStringLiteral("Hintergrundbild");
    // The context is part of the lookup key. The same word under another context, or under none as
    // in the next row, counts as untranslated.
    QTest::newRow("other context") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray("desktop")
                                   << QByteArray("wallpaper") << QStringLiteral("wallpaper");
    QTest::newRow("context missing") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray()
                                     << QByteArray("wallpaper") << QStringLiteral("wallpaper");
    // The reverse case: "Package" is translated without a context, but asking with one does not
    // fall back to that entry.
    QTest::newRow("context given, catalogue has none")
        << QByteArray("de") << QByteArray("vi18ntest") << QByteArray("noun") << QByteArray("Package")
        << QStringLiteral("Package");
    QTest::newRow("text not in catalogue") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray()
                                           << QByteArray("Unknown text") << QStringLiteral("Unknown text");
    QTest::newRow("domain without catalogue") << QByteArray("de") << QByteArray("vi18nmissing") << QByteArray()
                                              << QByteArray("Package") << QStringLiteral("Package");
    QTest::newRow("language without catalogue") << QByteArray("fr") << QByteArray("vi18ntest") << QByteArray()
                                                << QByteArray("Package") << QStringLiteral("Package");
    QTest::newRow("no language") << QByteArray() << QByteArray("vi18ntest") << QByteArray() << QByteArray("Size")
                                 << QStringLiteral("Size");
    // gettext keeps the catalogue header under the empty msgid.
    QTest::newRow("empty text") << QByteArray("de") << QByteArray("vi18ntest") << QByteArray() << QByteArray()
                                << QString();
}

void tst_VLocalizedString::translate()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, domain);
    QFETCH(QByteArray, context);
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);

    setLanguage(language);
    // An empty context is not passed on as such, since a lookup with a context uses a different
    // key. The fetched byte arrays live until the end of the function, so the pointers stay valid
    // for toString().
    const VLocalizedString string = context.isEmpty()
        ? vi18nd(domain.constData(), text.constData())
        : vi18ndc(domain.constData(), context.constData(), text.constData());
    QCOMPARE(string.toString(), expected);
}

void tst_VLocalizedString::substitute_data()
{
    QTest::addColumn<QByteArray>("language");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    const QByteArray copied("Copied %1 of %2 files to %3");
    QTest::newRow("three in order") << QByteArray() << copied
                                    << QStringList { QStringLiteral("3"), QStringLiteral("7"), QStringLiteral("/tmp") }
                                    << QStringLiteral("Copied 3 of 7 files to /tmp");
    // Arguments belong to placeholders by number, not by position: the third one, /tmp, comes
    // first in the German text.
    QTest::newRow("translation reorders them")
        << QByteArray("de") << copied
        << QStringList { QStringLiteral("3"), QStringLiteral("7"), QStringLiteral("/tmp") }
        << QStringLiteral("/tmp: 3 von 7 Dateien kopiert");
    // Inserted text must not be searched again. Replacing one argument after another in the
    // growing text would give "Copied %2 of %2 files to %3", then "%3" in all three places, and at
    // last "Copied %1 of %1 files to %1".
    QTest::newRow("argument holding a placeholder")
        << QByteArray() << copied << QStringList { QStringLiteral("%2"), QStringLiteral("%3"), QStringLiteral("%1") }
        << QStringLiteral("Copied %2 of %3 files to %1");
    QTest::newRow("non-ASCII argument in translation")
        << QByteArray("de") << QByteArray("Could not install dependency: '%1'")
        << QStringList { QStringLiteral("probe://grüße") }
        << QStringLiteral("Abhängigkeit konnte nicht installiert werden: „probe://grüße“");
    // Placeholders without an argument stay visible; they are not replaced by nothing.
    QTest::newRow("placeholder without argument") << QByteArray() << copied << QStringList { QStringLiteral("3") }
                                                  << QStringLiteral("Copied 3 of %2 files to %3");
    QTest::newRow("no arguments") << QByteArray() << copied << QStringList()
                                  << QStringLiteral("Copied %1 of %2 files to %3");
    QTest::newRow("repeated placeholder")
        << QByteArray() << QByteArray("%1 and %1") << QStringList { QStringLiteral("a") } << QStringLiteral("a and a");
    // A percent sign before a blank, at the end or before 0 is ordinary text, as numbering starts
    // at 1. Of "%1%" only the first two characters are replaced.
    QTest::newRow("percent signs that are no placeholder")
        << QByteArray() << QByteArray("100% of %1%, %0 %") << QStringList { QStringLiteral("a") }
        << QStringLiteral("100% of a%, %0 %");
    // The number is read with all its digits. Matching only "%1" would turn the text into "a0 a".
    QTest::newRow("two-digit placeholder is not %1")
        << QByteArray() << QByteArray("%10 %1") << QStringList { QStringLiteral("a") } << QStringLiteral("%10 a");
}

void tst_VLocalizedString::substitute()
{
    QFETCH(QByteArray, language);
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    setLanguage(language);
    VLocalizedString string = vi18nd("vi18ntest", text.constData());
    for (const QString &argument : std::as_const(arguments)) {
        // subs() returns the extended string, so the result has to be assigned back. The first
        // call supplies %1, the next one %2, and so on.
        string = string.subs(argument);
    }
    QCOMPARE(string.toString(), expected);
}

void tst_VLocalizedString::variadicHelpers()
{
    // Mixes an int, a 64-bit integer and a string. 5000000000 is beyond the 32-bit range, whose
    // unsigned maximum is 4294967295, so a narrowing conversion would show in the text.
    QCOMPARE(i18nd("vi18ntest", "Copied %1 of %2 files to %3", 3, qlonglong(5000000000), QStringLiteral("/tmp")),
        QStringLiteral("Copied 3 of 5000000000 files to /tmp"));
    setLanguage("de");
    QCOMPARE(i18nd("vi18ntest", "Size"), QStringLiteral("Größe"));
    QCOMPARE(i18ndc("vi18ntest", "package type", "wallpaper"), QStringLiteral("Hintergrundbild"));
}

QTEST_GUILESS_MAIN(tst_VLocalizedString)
#include "tst_vlocalizedstring.moc"

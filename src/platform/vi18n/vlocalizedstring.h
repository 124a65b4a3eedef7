#pragma once

#include <vi18n/vi18n_export.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

/**
 * A translatable text with its arguments, turned into the final text by
 * toString().
 *
 * Translation goes through gettext: the catalogue of a domain is
 * `<dir>/<language>/LC_MESSAGES/<domain>.mo`, where `<dir>` is the directory named
 * by the environment variable VI18N_LOCALE_DIR when that is set and not empty
 * (tests use it), else the installed locale directory; a copy of the library
 * that runs from elsewhere (a moved prefix, the build tree) uses the locale
 * directory found beside its own instead, when there is one. The choice is
 * made once per domain, when its first text is translated. The language comes from
 * the usual gettext variables (LANGUAGE, LC_ALL, LC_MESSAGES, LANG); as with
 * gettext itself, a program that changes them while it runs must call
 * setlocale() again before the change is seen. A text
 * with a context is looked up as gettext's message context (msgctxt). Text for
 * which no translation exists comes back unchanged.
 *
 * subs() fills the placeholders %1, %2, %3, ... in the order of the calls. The
 * replacement is a single pass: a placeholder inside an argument stays as it
 * is, and a placeholder without an argument is left in the text.
 */
class VI18N_EXPORT VLocalizedString
{
public:
    /**
     * A text of the translation domain domain, looked up with the translator
     * context context (none when null or empty).
     */
    VLocalizedString(const char *domain, const char *context, const char *text);

    /** A copy with argument as the next placeholder's value. */
    VLocalizedString subs(const QString &argument) const;
    /** A copy with argument, in decimal, as the next placeholder's value. */
    VLocalizedString subs(int argument) const;
    /** A copy with argument, in decimal, as the next placeholder's value. */
    VLocalizedString subs(qlonglong argument) const;

    /**
     * The translation in the current language, or the text itself when there
     * is none, with the arguments given to subs() filled in.
     */
    QString toString() const;

private:
    QByteArray m_domain;
    QByteArray m_context;
    QByteArray m_text;
    QStringList m_arguments;
};

/**
 * @file
 * Translatable texts: VLocalizedString and the functions that make one.
 */

/** A translatable text of a translation domain. */
VI18N_EXPORT VLocalizedString vi18nd(const char *domain, const char *text);
/** A translatable text of a translation domain, with a translator context. */
VI18N_EXPORT VLocalizedString vi18ndc(const char *domain, const char *context, const char *text);

/** The translated text with its arguments filled in: i18nd("dom", "%1 of %2", a, b). */
template<typename... Arguments>
inline QString i18nd(const char *domain, const char *text, const Arguments &...arguments)
{
    VLocalizedString string = vi18nd(domain, text);
    ((string = string.subs(arguments)), ...);
    return string.toString();
}

/** As i18nd(), with a translator context. */
template<typename... Arguments>
inline QString i18ndc(const char *domain, const char *context, const char *text, const Arguments &...arguments)
{
    VLocalizedString string = vi18ndc(domain, context, text);
    ((string = string.subs(arguments)), ...);
    return string.toString();
}

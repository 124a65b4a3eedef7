#include "vlocalizedstring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dlfcn.h>
#include <libintl.h>

#include <mutex>

namespace
{
// The directory of the file that this library was loaded from, canonical, or
// empty when the loader cannot tell.
QString libraryDirectory()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&libraryDirectory), &info) == 0 || !info.dli_fname) {
        return QString();
    }
    return QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
}

// The catalogues of a library that runs from where it was installed are in
// the installed locale directory. One that runs from elsewhere looks beside
// its own directory first, as the install layout places them (a prefix that
// was moved) and then as the build tree does (share/locale next to lib/):
// the built tool thus speaks the build tree's translations, not those of an
// older installed copy.
QByteArray localeDirectory()
{
    const QByteArray fromEnvironment = qgetenv("VI18N_LOCALE_DIR");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    const QString directory = libraryDirectory();
    if (!directory.isEmpty() && directory != QFileInfo(QStringLiteral(VI18N_INSTALLED_LIBDIR)).canonicalFilePath()) {
        for (const char *relative : { VI18N_LOCALE_DIR_FROM_LIBDIR, "../share/locale" }) {
            const QString beside = QDir::cleanPath(directory + QLatin1Char('/') + QLatin1String(relative));
            if (QFileInfo(beside).isDir()) {
                return QFile::encodeName(beside);
            }
        }
    }
    return QByteArrayLiteral(VI18N_INSTALLED_LOCALE_DIR);
}

// gettext keeps one directory and one output codeset per domain in process-wide
// state; binding a domain while another thread translates in it is a race, so
// each domain is bound once, under a lock, before its first lookup. A
// standard mutex rather than a QMutex: a ThreadSanitizer build sees what it
// orders, which a Qt built without the sanitizer hides.
void ensureDomainBound(const QByteArray &domain)
{
    static std::mutex mutex;
    static QSet<QByteArray> boundDomains;

    const std::lock_guard<std::mutex> locker(mutex);
    if (boundDomains.contains(domain)) {
        return;
    }
    bindtextdomain(domain.constData(), localeDirectory().constData());
    // Without this the catalogue text would be converted to the locale's
    // charset, which under the C locale is ASCII and loses every non-ASCII letter.
    bind_textdomain_codeset(domain.constData(), "UTF-8");
    boundDomains.insert(domain);
}

QString translate(const QByteArray &domain, const QByteArray &context, const QByteArray &text)
{
    if (text.isEmpty()) {
        // gettext maps the empty msgid to the catalogue header.
        return QString();
    }
    ensureDomainBound(domain);
    if (context.isEmpty()) {
        return QString::fromUtf8(dgettext(domain.constData(), text.constData()));
    }
    // A message context is stored as one msgid "context\004text"; gettext hands
    // back the very pointer it was given when the catalogue has no entry.
    const QByteArray key = context + '\004' + text;
    const char *translated = dgettext(domain.constData(), key.constData());
    return QString::fromUtf8(translated == key.constData() ? text.constData() : translated);
}

// The number of the placeholder at \a position (%1 to %99), or 0 when there is
// none; \a end is set to the position after it.
int placeholderAt(const QString &text, int position, int *end)
{
    int number = 0;
    int i = position + 1;
    if (text.at(position) == QLatin1Char('%')) {
        while (i < text.size() && i <= position + 2 && text.at(i).isDigit()) {
            number = number * 10 + text.at(i).digitValue();
            ++i;
        }
    }
    *end = i;
    return number;
}

// Replaces %1, %2, ... in one pass over the text, so that a placeholder inside
// an argument is never substituted again. A placeholder with no argument stays.
QString substitute(const QString &text, const QStringList &arguments)
{
    if (arguments.isEmpty()) {
        return text;
    }
    QString result;
    result.reserve(text.size());
    int i = 0;
    while (i < text.size()) {
        int end = 0;
        const int number = placeholderAt(text, i, &end);
        if (number >= 1 && number <= arguments.size()) {
            result += arguments.at(number - 1);
            i = end;
        } else {
            result += text.at(i);
            ++i;
        }
    }
    return result;
}
} // namespace

VLocalizedString::VLocalizedString(const char *domain, const char *context, const char *text)
    : m_domain(domain)
    , m_context(context)
    , m_text(text)
{
}

VLocalizedString VLocalizedString::subs(const QString &argument) const
{
    VLocalizedString result = *this;
    result.m_arguments.append(argument);
    return result;
}

VLocalizedString VLocalizedString::subs(int argument) const
{
    return subs(QString::number(argument));
}

VLocalizedString VLocalizedString::subs(qlonglong argument) const
{
    return subs(QString::number(argument));
}

QString VLocalizedString::toString() const
{
    return substitute(translate(m_domain, m_context, m_text), m_arguments);
}

VLocalizedString vi18nd(const char *domain, const char *text)
{
    return VLocalizedString(domain, nullptr, text);
}

VLocalizedString vi18ndc(const char *domain, const char *context, const char *text)
{
    return VLocalizedString(domain, context, text);
}

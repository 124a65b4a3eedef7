#include "private/vutf8locale_p.h"

namespace
{
// Made once and never freed; null where the C library lacks "C.UTF-8"
// (built in since glibc 2.35).
locale_t utf8Locale()
{
    static const locale_t locale = [] {
        const locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
        const locale_t utf8 = base ? ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base) : locale_t(nullptr);
        if (base && !utf8)
            ::freelocale(base);
        return utf8;
    }();
    return locale;
}
} // namespace

VUtf8LocaleScope::VUtf8LocaleScope()
    : m_previous(utf8Locale() ? ::uselocale(utf8Locale()) : locale_t(nullptr))
{
}

VUtf8LocaleScope::~VUtf8LocaleScope()
{
    if (m_previous)
        ::uselocale(m_previous);
}

#pragma once

// Internal to VArchive: not API, never installed.

#include <QtGlobal>

#include <locale.h>

/**
 * libarchive converts each name between UTF-8 and the character set of the
 * current locale. In the C locale of services, cron jobs, containers and
 * "env -i" a name beyond ASCII cannot be converted: the reader then gives no
 * name at all, the pax writer of libarchive 3.6 crashes and the zip writer
 * stores the name without its UTF-8 flag. Names are UTF-8 whatever the
 * process locale, so while this object lives the calling thread, and it
 * alone (uselocale(), unlike setlocale(), touches no other thread), has a
 * UTF-8 character set; the other categories stay as the process has them.
 */
class VUtf8LocaleScope
{
public:
    VUtf8LocaleScope();
    ~VUtf8LocaleScope();
    Q_DISABLE_COPY(VUtf8LocaleScope)

private:
    //! Null when the thread's locale was left as it was.
    const locale_t m_previous;
};

// Not API: never installed. What trove needs that Qt 5.15 and Qt 6 spell
// differently, each behind one name, so that the code outside this header has
// no version checks; where Qt 6 has the name, it is Qt 6's, and the Qt 5 half
// goes when Qt 5 does.
#pragma once

#include <QtGlobal>

#include <QLibraryInfo>
#include <QProcess>
#include <QTextStream>
#include <QtPlugin>

#include <functional>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#else
#include <QUtf8StringView>
#endif

namespace QtCompat
{

// Whether the bytes up to the first NUL are well-formed UTF-8. Qt 6 dropped
// QTextCodec; both decoders are Qt's own and refuse the same sequences
// (overlong forms, surrogates, code points above U+10FFFF).
inline bool isValidUtf8(const char *text)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(text, int(qstrlen(text)), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
#else
    return QUtf8StringView(text).isValidUtf8();
#endif
}

// A QStaticPlugin that stands for none. Qt 6's constructor calls the metadata
// function, so the { nullptr, nullptr } of Qt 5 is a call through a null
// pointer there, which the compiler may take for unreachable code.
inline QStaticPlugin noStaticPlugin()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return { nullptr, nullptr };
#else
    return { nullptr, [] { return QPluginMetaData { nullptr, 0 }; } };
#endif
}

// Qt's own plug-in directory: QLibraryInfo::location() became path() in Qt 6.
inline QString pluginsPath()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::location(QLibraryInfo::PluginsPath);
#else
    return QLibraryInfo::path(QLibraryInfo::PluginsPath);
#endif
}

// A text stream reads the locale's encoding in Qt 5 and UTF-8 in Qt 6.
inline void setUtf8(QTextStream *stream)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream->setCodec("UTF-8");
#else
    stream->setEncoding(QStringConverter::Utf8);
#endif
}

// QProcess with Qt 6's setChildProcessModifier(): Qt 5 runs the child's set-up
// (between fork and exec) in the virtual setupChildProcess(), which Qt 6
// removed for the modifier.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
class Process : public QProcess
{
public:
    using QProcess::QProcess;

    void setChildProcessModifier(const std::function<void()> &modifier) { m_modifier = modifier; }

protected:
    void setupChildProcess() override
    {
        if (m_modifier)
            m_modifier();
    }

private:
    std::function<void()> m_modifier;
};
#else
using Process = QProcess;
#endif

} // namespace QtCompat

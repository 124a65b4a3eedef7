#include "output.h"

#include <QByteArray>
#include <QTextStream>

#include <cstdio>

namespace Trove::Output
{
// Kept for the life of the process: the raw error channel and the AppStream
// document are written without a flush, and the streams flush when they are
// destroyed at exit.
QTextStream &standardOutput()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &standardError()
{
    static QTextStream stream(stderr);
    return stream;
}

void line(const QString &text)
{
    standardOutput() << text << QLatin1Char('\n');
    standardOutput().flush();
}

void errorLine(const QString &text)
{
    standardError() << text << QLatin1Char('\n');
    standardError().flush();
}

void rawError(const QString &text)
{
    standardError() << text;
}

// Flushing every line keeps the tables in order with the streamed lines.
void tableLine(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace Trove::Output

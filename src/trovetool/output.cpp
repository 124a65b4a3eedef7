#include "output.h"

#include <trove/private/packagetypes_p.h>

#include <vcoreaddons/vpluginmetadata.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace Trove::Output
{
namespace
{
bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f);
}

// QJsonDocument escapes the C0 controls as JSON demands, but writes DEL and
// the C1 controls as they are; a terminal takes U+009B for the start of an
// escape sequence. In its UTF-8 they can only stand inside strings, since
// everything else is ASCII.
QByteArray escapeRemainingControls(const QByteArray &json)
{
    QByteArray escaped;
    escaped.reserve(json.size());
    for (int i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json.at(i));
        const bool c1 = byte == 0xc2 && i + 1 < json.size() && static_cast<unsigned char>(json.at(i + 1)) >= 0x80
            && static_cast<unsigned char>(json.at(i + 1)) <= 0x9f;
        if (byte == 0x7f) {
            escaped.append("\\u007f");
        } else if (c1) {
            escaped.append("\\u00").append(QByteArray::number(static_cast<unsigned char>(json.at(++i)), 16));
        } else {
            escaped.append(char(byte));
        }
    }
    return escaped;
}

void writeStandardOutput(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
} // namespace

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
    standardOutput() << sanitized(text) << QLatin1Char('\n');
    standardOutput().flush();
}

void errorLine(const QString &text)
{
    standardError() << sanitized(text) << QLatin1Char('\n');
    standardError().flush();
}

void rawError(const QString &text)
{
    standardError() << sanitized(text);
}

// Flushing every line keeps the tables in order with the streamed lines.
void tableLine(const QString &text)
{
    writeStandardOutput(sanitized(text).toLocal8Bit());
}

// UTF-8 whatever the locale: the document is for programs, not for the terminal.
void jsonDocument(const QJsonObject &object)
{
    standardOutput().flush();
    writeStandardOutput(escapeRemainingControls(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n');
}

QJsonObject packageJson(const VPluginMetaData &metadata, const QString &directory)
{
    return QJsonObject {
        { QStringLiteral("id"), metadataJson(metadata, QStringLiteral("Id"), metadata.pluginId()) },
        { QStringLiteral("version"), metadataJson(metadata, QStringLiteral("Version"), metadata.version()) },
        { QStringLiteral("name"), metadataJson(metadata, QStringLiteral("Name"), metadata.name()) },
        { QStringLiteral("path"), directory },
        { QStringLiteral("types"), QJsonArray::fromStringList(readTroveTypes(metadata)) },
    };
}

// A translation counts as the value: name() gives it where only "Name[de]" is held.
QJsonValue metadataJson(const VPluginMetaData &metadata, const QString &key, const QString &text)
{
    const QJsonValue stored = metadata.rawData().value(QStringLiteral("VPlugin")).toObject().value(key);
    return stored.isString() || !text.isEmpty() ? QJsonValue(text) : QJsonValue(QJsonValue::Null);
}

QString sanitized(const QString &text)
{
    QString clean = text;
    for (QChar &c : clean) {
        if (isControl(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return clean;
}
} // namespace Trove::Output

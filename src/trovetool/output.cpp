#include "output.h"

#include <trove/packageloader.h>

#include <vcoreaddons/vpluginmetadata.h>
#include <vi18n/vlocalizedstring.h>

#include <QByteArray>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Trove::Output
{
namespace
{
// Enough for a listing to be written in a few calls, small beside the rest.
constexpr int s_bufferSize = 64 * 1024;

//! Writes bytes to fd whole; the errno of the write that failed, else 0.
int writeAll(int fd, const char *bytes, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        size -= written;
    }
    return 0;
}

class StandardOutputDevice : public QIODevice
{
public:
    StandardOutputDevice() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override;
};

//! The state of the run's output.
struct Channels
{
    bool quiet = false;
    bool json = false;
    //! What standard output has not been given yet.
    QByteArray pending;
    //! The errno of the first write to standard output that failed, else 0.
    int outputError = 0;
    StandardOutputDevice device;

    // A run that ends without finish() (the parser's --help) loses nothing.
    ~Channels() { flushOutput(); }

    void writeOutput(const QByteArray &bytes)
    {
        pending.append(bytes);
        if (pending.size() >= s_bufferSize)
            flushOutput();
    }

    // Once a write has failed, the rest is dropped: what follows a gap would
    // be taken for the whole.
    void flushOutput()
    {
        if (outputError == 0 && !pending.isEmpty())
            outputError = writeAll(STDOUT_FILENO, pending.constData(), pending.size());
        pending.clear();
    }

    // Nothing is left to tell a failed write to standard error to.
    void writeError(const QByteArray &bytes)
    {
        flushOutput();
        writeAll(STDERR_FILENO, bytes.constData(), bytes.size());
    }
};

Channels &channels()
{
    static Channels state;
    return state;
}

qint64 StandardOutputDevice::writeData(const char *data, qint64 size)
{
    channels().writeOutput(QByteArray(data, int(size)));
    return size;
}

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

// UTF-8 whatever the locale: the document is for programs, not for the terminal.
QByteArray jsonLine(const QJsonObject &object)
{
    return escapeRemainingControls(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n';
}

// Text for the terminal in the locale's encoding, as the rest of the system writes it.
QByteArray textLine(const QString &text)
{
    return (sanitized(text) + QLatin1Char('\n')).toLocal8Bit();
}
} // namespace

void setMode(bool quiet, bool json)
{
    channels().quiet = quiet;
    channels().json = json;
}

void line(const QString &text)
{
    channels().writeOutput(textLine(text));
}

void success(const QString &text)
{
    if (!channels().quiet)
        line(text);
}

void jsonDocument(const QJsonObject &object)
{
    channels().writeOutput(jsonLine(object));
}

QIODevice *standardOutputDevice()
{
    return &channels().device;
}

void warning(const QString &text)
{
    Channels &state = channels();
    state.writeError(state.json ? jsonLine({ { QStringLiteral("warning"), text } }) : textLine(text));
}

void failure(ToolStatus status, const QString &message, std::optional<int> code)
{
    Channels &state = channels();
    if (!state.json) {
        state.writeError(textLine(message));
        return;
    }
    state.writeError(jsonLine({ { QStringLiteral("status"), exitCode(status) },
        { QStringLiteral("code"), code ? QJsonValue(*code) : QJsonValue(QJsonValue::Null) },
        { QStringLiteral("message"), message } }));
}

namespace
{
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Channels &state = channels();
    // The pattern of QT_MESSAGE_PATTERN, as Qt's own handler would write it.
    if (!state.json)
        state.writeError(textLine(qFormatLogMessage(type, context, message)));
    else
        warning(message);
}
} // namespace

void installMessageHandler()
{
    qInstallMessageHandler(handleMessage);
}

void terminalBytes(const QByteArray &bytes)
{
    channels().writeError(bytes);
}

bool flush(QString *reason)
{
    Channels &state = channels();
    state.flushOutput();
    if (state.outputError == 0)
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(std::strerror(state.outputError));
    return false;
}

// A command that failed has said why already; the write error may well be
// the same failure seen from the other side.
ToolStatus finish(ToolStatus status)
{
    QString reason;
    if (flush(&reason) || status != ToolStatus::Success)
        return status;
    failure(ToolStatus::OutputFailed,
        i18nd(TROVE_TRANSLATION_DOMAIN, "Error: Could not write to standard output: %1", reason));
    return ToolStatus::OutputFailed;
}

QJsonObject packageJson(const VPluginMetaData &metadata, const QString &directory)
{
    return QJsonObject {
        { QStringLiteral("id"), metadataJson(metadata, QStringLiteral("Id"), metadata.pluginId()) },
        { QStringLiteral("version"), metadataJson(metadata, QStringLiteral("Version"), metadata.version()) },
        { QStringLiteral("name"), metadataJson(metadata, QStringLiteral("Name"), metadata.name()) },
        { QStringLiteral("path"), directory },
        { QStringLiteral("types"), QJsonArray::fromStringList(PackageLoader::packageTypes(metadata)) },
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

#include "progressbar.h"

#include "output.h"

#include <vcoreaddons/vjob.h>

#include <sys/ioctl.h>
#include <unistd.h>

namespace Trove
{
namespace
{
// A job that ends sooner than this shows nothing: a bar that flashes by only
// hides the lines around it.
constexpr qint64 s_delayMs = 500;

ProgressBar *s_shown = nullptr;

int terminalColumns()
{
    struct winsize size;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
} // namespace

std::optional<ProgressBar::Style> ProgressBar::terminalStyle()
{
    if (!::isatty(STDERR_FILENO))
        return std::nullopt;
    const QByteArray term = qgetenv("TERM");
    // Set and not empty, as no-color.org asks.
    const bool noColour = !qgetenv("NO_COLOR").isEmpty();
    return term.isEmpty() || term == "dumb" ? Style::Dumb : noColour ? Style::Plain : Style::Colour;
}

void ProgressBar::attach(VJob *job, const QString &label)
{
    const std::optional<Style> style = terminalStyle();
    if (!style)
        return;
    auto *bar = new ProgressBar(job, label, *style);
    // Direct: the job may do its work inside the call that starts it, before
    // the event loop runs again.
    connect(
        job, &VJob::percentChanged, bar, [bar](VJob *, unsigned long percent) { bar->update(percent); },
        Qt::DirectConnection);
    // finished comes before result, whose handler reports the outcome.
    connect(job, &VJob::finished, bar, &ProgressBar::remove, Qt::DirectConnection);
}

std::unique_ptr<ProgressBar> ProgressBar::start(const QString &label)
{
    const std::optional<Style> style = terminalStyle();
    return style ? std::unique_ptr<ProgressBar>(new ProgressBar(nullptr, label, *style)) : nullptr;
}

ProgressBar::ProgressBar(QObject *parent, const QString &label, Style style)
    : QObject(parent)
    , m_label(Output::sanitized(label))
    , m_style(style)
{
    m_running.start();
}

ProgressBar::~ProgressBar()
{
    remove();
}

void ProgressBar::update(unsigned long percent)
{
    if (!m_visible && m_running.elapsed() < s_delayMs)
        return;
    // The same bar again only costs a write.
    if (m_visible && percent == m_drawnPercent)
        return;
    m_drawnPercent = percent;
    draw(percent);
}

void ProgressBar::draw(unsigned long percent)
{
    if (!m_visible) {
        m_visible = true;
        s_shown = this;
        // Messages of the job would otherwise be written into the bar's line.
        m_previousHandler = qInstallMessageHandler(&ProgressBar::handleMessage);
    }

    if (m_style == Style::Dumb) {
        if (percent < m_nextStep)
            return;
        const QString entry = m_nextStep == 0 ? m_label + QLatin1Char(' ') : QStringLiteral(" ");
        write((entry + QString::number(percent) + QLatin1Char('%')).toLocal8Bit());
        m_nextStep = (percent / 10 + 1) * 10;
        return;
    }

    const QString number = QStringLiteral("%1%").arg(percent, 3);
    const int width = qBound(10, terminalColumns() - int(m_label.length() + number.length()) - 5, 50);
    const int filled = int(width * qMin(percent, 100UL) / 100);
    const QByteArray done = QByteArray(filled, '#');
    const QByteArray left = QByteArray(width - filled, '-');
    QByteArray line = "\r" + m_label.toLocal8Bit() + " [";
    if (m_style == Style::Colour)
        line += "\x1b[32m" + done + "\x1b[0m";
    else
        line += done;
    line += left + "] " + number.toLocal8Bit() + "\x1b[K";
    write(line);
}

void ProgressBar::remove()
{
    if (!m_visible)
        return;
    m_visible = false;
    s_shown = nullptr;
    qInstallMessageHandler(m_previousHandler);
    // The dumb line stays, as nothing on it can be taken back; it is ended.
    write(m_style == Style::Dumb ? QByteArray("\n") : QByteArray("\r\x1b[K"));
}

// Past the text lines, which would turn the control sequences into U+FFFD.
void ProgressBar::write(const QByteArray &bytes) const
{
    Output::terminalBytes(bytes);
}

void ProgressBar::handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    ProgressBar *bar = s_shown;
    if (!bar)
        return;
    const QtMessageHandler previous = bar->m_previousHandler;
    // Cleared, and drawn again with the next percent.
    bar->remove();
    bar->m_nextStep = 0;
    if (previous)
        previous(type, context, message);
    else
        qt_message_output(type, context, message);
}
} // namespace Trove

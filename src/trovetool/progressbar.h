#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class VJob;

namespace Trove
{
/**
 * The progress of a job, or of work that the tool does itself, as one line on
 * standard error, when that is a terminal: drawn once the work has run for
 * about half a second, redrawn in place as its percent changes, and removed
 * when it finishes, before its result is reported. NO_COLOR drops the colour; TERM=dumb (or no TERM) gets
 * a plain line of percentages without any cursor control. Everything else
 * that the tool writes is left as it is, on a terminal or not.
 */
class ProgressBar : public QObject
{
    Q_OBJECT
public:
    //! Shows the progress of job, labelled with label, when standard error is
    //! a terminal; the bar lives as long as the job.
    static void attach(VJob *job, const QString &label);
    //! A bar for work that reports its percent through update(); null when
    //! standard error is no terminal. The bar is removed when it is destroyed.
    static std::unique_ptr<ProgressBar> start(const QString &label);

    ~ProgressBar() override;

    void update(unsigned long percent);

private:
    enum class Style { Colour, Plain, Dumb };

    ProgressBar(QObject *parent, const QString &label, Style style);
    //! The style for this terminal; none when standard error is no terminal.
    static std::optional<Style> terminalStyle();

    void draw(unsigned long percent);
    void remove();
    void write(const QByteArray &bytes) const;
    static void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

    const QString m_label;
    const Style m_style;
    QElapsedTimer m_running;
    bool m_visible = false;
    //! The percent that the visible bar shows.
    unsigned long m_drawnPercent = 0;
    //! Dumb style: the next percentage worth a line entry.
    unsigned long m_nextStep = 0;
    QtMessageHandler m_previousHandler = nullptr;
};
} // namespace Trove

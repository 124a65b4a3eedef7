// Listens to the signals that trove sends on the session bus, for the tests
// of what a change announces.
#pragma once

#include <trove_config.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTest>
#include <QVariantList>

#include <utility>

// Records every trove signal on the session bus.
class BusListener : public QObject
{
    Q_OBJECT
public:
    struct Signal
    {
        QString path;
        QString member;
        QVariantList arguments;
    };

    BusListener()
    {
        const QString interface = QStringLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
        for (const char *member : { "packageInstalled", "packageUpdated", "packageUninstalled" }) {
            // An empty path matches every object path.
            QDBusConnection::sessionBus().connect(
                QString(), QString(), interface, QString::fromLatin1(member), this, SLOT(record(QDBusMessage)));
        }
    }

    //! The signals that arrived once the expected number is in (or a while
    //! has passed), after a pause long enough for any further one.
    QList<Signal> settle(int expected)
    {
        QDeadlineTimer deadline(30000);
        while (m_signals.size() < expected && !deadline.hasExpired()) {
            QTest::qWait(10);
        }
        QTest::qWait(300);
        return std::exchange(m_signals, {});
    }

private Q_SLOTS:
    void record(const QDBusMessage &message)
    {
        m_signals.append({ message.path(), message.member(), message.arguments() });
    }

private:
    QList<Signal> m_signals;
};

#include "packageannouncer_p.h"

#include "packagetypes_p.h"
#include "trove_debug_p.h"

#include <trove_config.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <dbus/dbus.h>

namespace Trove
{
namespace
{
bool isValidObjectPath(const QString &path)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(/[A-Za-z0-9_]+)+")));
    return pattern.match(path).hasMatch();
}

QString objectPath(const QString &packageType)
{
    return QStringLiteral("/Trove/") + packageType;
}

// The session bus's address, as libdbus would find it but without starting a
// bus of its own when there is none ("autolaunch"): nobody would be listening
// on a bus made for the announcement.
QByteArray sessionBusAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) {
        return address;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString socket = runtime + QStringLiteral("/bus");
    if (runtime.isEmpty() || !QFileInfo::exists(socket)) {
        return QByteArray();
    }
    QByteArray escaped;
    char *raw = dbus_address_escape_value(QFile::encodeName(socket).constData());
    if (raw) {
        escaped = QByteArray("unix:path=") + QByteArray(raw);
        dbus_free(raw);
    }
    return escaped;
}

// Reads and writes the connection until the call has its answer or the
// deadline passes; true for an answer that is no error.
bool waitForAnswer(DBusConnection *connection, DBusPendingCall *call, const QDeadlineTimer &deadline)
{
    while (!dbus_pending_call_get_completed(call)) {
        const qint64 left = deadline.remainingTime();
        if (left == 0 || !dbus_connection_get_is_connected(connection)) {
            return false;
        }
        // Dispatching is what hands an answer to its call.
        dbus_connection_read_write_dispatch(connection, int(qBound(qint64(1), left, qint64(50))));
    }
    DBusMessage *answer = dbus_pending_call_steal_reply(call);
    const bool answered = answer && dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (answer) {
        dbus_message_unref(answer);
    }
    return answered;
}

// Sends message, asking for an answer within the deadline; the pending call,
// or null.
DBusPendingCall *sendCall(DBusConnection *connection, DBusMessage *message, const QDeadlineTimer &deadline)
{
    DBusPendingCall *call = nullptr;
    const int timeout = int(qBound(qint64(1), deadline.remainingTime(), qint64(60000)));
    if (!message || !dbus_connection_send_with_reply(connection, message, &call, timeout)) {
        call = nullptr;
    }
    if (message) {
        dbus_message_unref(message);
    }
    return call;
}

DBusMessage *busCall(const char *method)
{
    return dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method);
}

// The whole exchange on a private connection: Hello (without which the bus
// drops everything else), the signals, and a call whose answer says that the
// bus has read them. Each wait is bounded by the deadline; only the connect()
// of a unix socket whose listener never accepts is not, which is why this
// runs on a thread of its own.
void sendAnnouncements(const QByteArray &address, const QVector<PackageAnnouncement> &announcements, qint64 timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *connection = dbus_connection_open_private(address.constData(), &error);
    if (!connection) {
        qCDebug(TROVE_LOG) << "No session bus to announce on:" << error.message;
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    DBusPendingCall *hello = sendCall(connection, busCall("Hello"), deadline);
    const QByteArray interface = QByteArrayLiteral(TROVE_DBUS_PREFIX ".lumen.trove");
    for (const PackageAnnouncement &announcement : announcements) {
        DBusMessage *message = dbus_message_new_signal(objectPath(announcement.packageType).toUtf8().constData(),
            interface.constData(), announcement.member.toUtf8().constData());
        const QByteArray id = announcement.pluginId.toUtf8();
        const char *text = id.constData();
        if (message && dbus_message_append_args(message, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) {
            dbus_connection_send(connection, message, nullptr);
        }
        if (message) {
            dbus_message_unref(message);
        }
    }
    DBusPendingCall *flushed = sendCall(connection, busCall("GetId"), deadline);
    if (!hello || !flushed || !waitForAnswer(connection, flushed, deadline)) {
        qCWarning(TROVE_LOG) << "The session bus did not take the announcement of the change within" << timeoutMs
                             << "ms";
    }
    for (DBusPendingCall *call : { hello, flushed }) {
        if (call) {
            dbus_pending_call_cancel(call);
            dbus_pending_call_unref(call);
        }
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

// What the thread that announces and the caller that waits for it share:
// whichever of them is last frees it.
struct AnnouncementState
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};
} // namespace

QVector<PackageAnnouncement> announcementsOf(
    const QString &member, const VPluginMetaData &metaData, const QString &fallbackType)
{
    QVector<PackageAnnouncement> announcements;
    const QString pluginId = metaData.pluginId();
    QStringList packageTypes = readTroveTypes(metaData);
    packageTypes.removeDuplicates();
    if (packageTypes.isEmpty() && !fallbackType.isEmpty()) {
        packageTypes.append(fallbackType);
    }
    for (const QString &packageType : qAsConst(packageTypes)) {
        if (!isValidObjectPath(objectPath(packageType))) {
            qCWarning(TROVE_LOG) << "Not sending" << member << "for" << pluginId << "as the package type" << packageType
                                 << "gives no valid object path";
            continue;
        }
        announcements.append({ member, packageType, pluginId });
    }
    return announcements;
}

void announce(const QVector<PackageAnnouncement> &announcements, int timeoutMs)
{
    const QByteArray address = sessionBusAddress();
    if (announcements.isEmpty() || address.isEmpty()) {
        return;
    }
    auto state = std::make_shared<AnnouncementState>();
    std::thread sender([state, address, announcements, timeoutMs] {
        sendAnnouncements(address, announcements, timeoutMs);
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->finished = true;
        state->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(state->mutex);
    // A little longer than the exchange's own bound, which it keeps unless a
    // connect() never returns.
    if (state->done.wait_for(lock, std::chrono::milliseconds(timeoutMs + 100), [&state] { return state->finished; })) {
        lock.unlock();
        sender.join();
    } else {
        qCWarning(TROVE_LOG) << "The session bus could not be reached within" << timeoutMs << "ms";
        lock.unlock();
        sender.detach();
    }
}
} // namespace Trove

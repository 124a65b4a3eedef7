// Internal to libtrove: not API, never installed.
#pragma once

#include <vcoreaddons/vpluginmetadata.h>

#include <QString>
#include <QVector>

namespace Trove
{
//! One signal that announces a change: its member ("packageInstalled",
//! "packageUpdated" or "packageUninstalled"), the package type that names its
//! object path, and the plug-in identifier it carries.
struct PackageAnnouncement
{
    QString member;
    QString packageType;
    QString pluginId;
};

/**
 * The signals that announce member for the package of metaData: one per
 * package type its metadata declares (a type named twice once, a type that
 * gives no valid object path left out with a warning), or one for
 * fallbackType when it declares none, the type the package was installed,
 * updated or removed as.
 */
QVector<PackageAnnouncement> announcementsOf(
    const QString &member, const VPluginMetaData &metaData, const QString &fallbackType);

/**
 * Sends the announcements on the session bus and waits until the bus has
 * them, all within timeoutMs whatever the bus does. The bus answers a call
 * only once it has read what came before it on the same connection, so the
 * answer to one sent after the signals means that the bus holds them, and a
 * program that exits right after loses none.
 *
 * A bus that cannot be reached (no address, nothing listening) costs nothing;
 * one that does not answer, or answers too slowly, costs timeoutMs and the
 * announcements. The work runs on a thread of its own with a connection of
 * its own, so that nothing of it can hold the calling thread longer, nor the
 * process when it exits: a thread that the bus holds longer is left to end by
 * itself.
 */
void announce(const QVector<PackageAnnouncement> &announcements, int timeoutMs);
} // namespace Trove

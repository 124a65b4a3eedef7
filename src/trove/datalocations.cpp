#include "datalocations.h"

#include <QDir>
#include <QStandardPaths>

namespace Trove
{
// Qt's own rule takes a relative XDG_DATA_HOME as it is and, without HOME,
// writes below "/.local/share"; it is kept only for the test mode, whose
// locations Qt chooses.
QString userDataLocation()
{
    if (QStandardPaths::isTestModeEnabled())
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && QDir::isAbsolutePath(dataHome))
        return QDir::cleanPath(dataHome);
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty() && QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QStringLiteral("/.local/share"));
    return QString();
}

// Qt reads XDG_DATA_DIRS by the same rules, and puts its writable location in
// front of them.
QStringList systemDataLocations()
{
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation).mid(1);
}

QStringList dataLocations()
{
    QStringList locations = systemDataLocations();
    const QString user = userDataLocation();
    if (!user.isEmpty())
        locations.prepend(user);
    locations.removeDuplicates();
    return locations;
}
} // namespace Trove

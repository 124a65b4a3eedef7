#pragma once

#include <trove/trove_export.h>

#include <QString>
#include <QStringList>

/**
 * @file
 * The data directories below which package roots lie, read by the XDG base
 * directory rules in every part of the library: where a relative package root
 * is sought, and where an install with no root given goes.
 */

namespace Trove
{
/**
 * The user's own data directory: $XDG_DATA_HOME, else $HOME/.local/share. A
 * relative value counts as unset, as the XDG rules say (it would name a
 * different directory from every working directory); empty when neither gives
 * an absolute path, so that nothing is written below "/". Under
 * QStandardPaths::setTestModeEnabled() it is Qt's test location.
 */
TROVE_EXPORT QString userDataLocation();

/**
 * The system's data directories: the absolute entries of $XDG_DATA_DIRS, or
 * /usr/local/share and /usr/share when it is unset, in that order.
 */
TROVE_EXPORT QStringList systemDataLocations();

/**
 * userDataLocation(), when there is one, then systemDataLocations(): where
 * installed packages are looked for, the user's own first, each once.
 */
TROVE_EXPORT QStringList dataLocations();
} // namespace Trove

// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <QString>
#include <QStringList>

// The data directories below which package roots lie, read by the XDG base
// directory rules in every part of the library and the tool alike.
namespace Trove
{
//! The user's own data directory: $XDG_DATA_HOME, else $HOME/.local/share.
//! A relative value counts as unset, as the XDG rules say (it would name a
//! different directory from every working directory); empty when neither
//! gives an absolute path, so that nothing is written below "/".
TROVE_EXPORT QString userDataLocation();
//! The system's data directories: the absolute entries of $XDG_DATA_DIRS,
//! or /usr/local/share and /usr/share when it is unset, in that order.
TROVE_EXPORT QStringList systemDataLocations();
//! userDataLocation(), when there is one, then systemDataLocations(): where
//! installed packages are looked for, the user's own first.
TROVE_EXPORT QStringList dataLocations();
} // namespace Trove

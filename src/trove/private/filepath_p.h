// Internal to libtrove: not API, never installed.
#pragma once

#include <QString>

#include <initializer_list>

// The one way the library joins paths and shows them: every path that it
// builds from parts, and every path that a message names, goes through
// joinPath(), so that no "root//pkg" reaches a file system call or a user.
namespace Trove
{
/**
 * The parts joined with single slashes: empty parts are left out, runs of '/'
 * (inside a part or where two meet) become one, and the result has no
 * trailing '/' unless it is the root "/" or the resource root ":/". Every element
 * stays as written: "pkg/.." is not the root it stands for, since a message
 * shows what was named and a removal must not act on what it resolves to.
 */
QString joinPath(std::initializer_list<QString> parts);

//! path as joinPath() writes it, with one trailing '/': how the library names
//! a directory whose path others extend or compare prefixes with. The empty
//! path stays empty, never "/".
QString withTrailingSlash(const QString &path);
} // namespace Trove

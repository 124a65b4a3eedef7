#pragma once

#include <QString>

namespace Trove
{
class SecureBuffer;

// Where --pack --sign gets the password of a protected secret key. Either way
// the password goes straight into secure memory and nowhere else.
namespace Password
{
/**
 * Asks for the password of keyFile on the controlling terminal (/dev/tty,
 * so that standard input and output stay the command's), with echo off,
 * and reads one line into password. The terminal's settings are put back
 * however the reading ends, an interrupt included, which is then delivered.
 * False, with the reason in *error, when there is no terminal or nothing was
 * read.
 */
bool fromTerminal(const QString &keyFile, SecureBuffer &password, QString *error);

/**
 * Reads the first line of file (its line ending dropped) into password, for
 * scripts. False, with the reason in *error, when it cannot be read.
 */
bool fromFile(const QString &file, SecureBuffer &password, QString *error);
} // namespace Password
} // namespace Trove

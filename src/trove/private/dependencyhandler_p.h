// Internal to libtrove: not API, never installed.
#pragma once

#include "result_p.h"

#include <QStringList>
#include <QUrl>

#include <functional>

// Dependency handlers: a program named by a dependency URL's scheme followed
// by "handler" (a URL without a scheme is served by "handler"), given the URL
// as its one argument; exit code 0 means the dependency is available.
namespace Trove
{
//! The directories searched for dependency handlers, in order: the one named by
//! TROVE_DEP_RESOLVERS_PATH when that is set and not empty, then the fixed one.
QStringList handlerSearchDirs();
//! The handler program for a URL scheme, or empty when the scheme is not a
//! valid URL scheme or no handler is found.
QString resolveHandler(const QString &scheme);

/**
 * Runs the handler for url and waits for it, at most timeoutMs; a success
 * when it exits with 0, otherwise why not, in the words of the log (no
 * handler, not started, stopped, timed out, crashed, exited with another
 * code). What it writes is passed on to the process's own output and
 * error. Its whole process group is ended once it exits, when its time is up,
 * and when isCancelled says so (asked every few milliseconds); it dies with
 * the thread that started it.
 */
Result<void> runDependencyHandler(const QUrl &url, int timeoutMs, const std::function<bool()> &isCancelled = {});
} // namespace Trove

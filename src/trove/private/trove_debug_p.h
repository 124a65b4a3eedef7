// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <QLoggingCategory>

// Category "trove"; warnings on by default, debug output with
// QT_LOGGING_RULES="trove.debug=true".
TROVE_EXPORT Q_DECLARE_LOGGING_CATEGORY(TROVE_LOG)

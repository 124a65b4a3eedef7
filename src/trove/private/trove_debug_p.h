// Internal to libtrove: not API, never installed.
#pragma once

#include <QLoggingCategory>

// Category "trove"; warnings on by default, debug output with
// QT_LOGGING_RULES="trove.debug=true".
Q_DECLARE_LOGGING_CATEGORY(TROVE_LOG)

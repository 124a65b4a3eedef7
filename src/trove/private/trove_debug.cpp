/*
 * Defines the "trove" logging category, enabled from info level up.
 */
#include "trove_debug_p.h"

Q_LOGGING_CATEGORY(TROVE_LOG, "trove", QtInfoMsg)

/*
 * Defines the "vcoreaddons" logging category, whose debug messages stay off unless logging rules
 * enable them.
 */
#include "vcoreaddons_debug.h"

Q_LOGGING_CATEGORY(VCOREADDONS_LOG, "vcoreaddons", QtInfoMsg)

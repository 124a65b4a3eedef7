#pragma once

// Internal to VCoreAddons; not installed.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(VCOREADDONS_LOG)

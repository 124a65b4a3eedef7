// Internal to libtrove: not API, never installed.
#pragma once

#include <trove/trove_export.h>

// Internals that only the tests, benchmarks and fuzzers reach: exported from
// builds that have those, hidden from every other build, as Qt does with
// Q_AUTOTEST_EXPORT.
#if defined(TROVE_AUTOTEST_EXPORTS)
#define TROVE_AUTOTEST_EXPORT TROVE_EXPORT
#else
#define TROVE_AUTOTEST_EXPORT
#endif

// For a harness that looks for leaks in what parses JSON with Qt: Qt 5.15's
// parser leaks an array or object whose key comes again later in the same
// object ({"a":[1],"a":[2]} loses 80 bytes). Not ours to mend, so
// LeakSanitizer leaves out what it leaks; Qt is built without frame pointers,
// and only stacks unwound in full show that the leak is in
// QJsonDocument::fromJson. Include in one file of a harness.
#pragma once

#include "fuzzsandbox.h"

TROVE_SANITIZER_HOOK const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

TROVE_SANITIZER_HOOK const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

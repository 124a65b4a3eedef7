// For the harnesses that parse JSON with Qt: Qt 5.15's parser leaks an array
// or object whose key comes again later in the same object ({"a":[1],"a":[2]}
// loses 80 bytes). Not ours to mend, so LeakSanitizer leaves out what it
// leaks; Qt is built without frame pointers, and only stacks unwound in full
// show that the leak is in QJsonDocument::fromJson. Include in one file of a
// harness. Visible, so that a shared sanitizer runtime (gcc's) finds them too.
#pragma once

#define TROVE_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

TROVE_SANITIZER_HOOK const char *__lsan_default_suppressions()
{
    return "leak:QJsonDocument::fromJson\n";
}

TROVE_SANITIZER_HOOK const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

// ThreadSanitizer reads its default options from this hook; every test
// program gets it from here, as it gets the leak suppressions. Options given
// in TSAN_OPTIONS still come after these.
#if defined(__SANITIZE_THREAD__)
extern "C" const char *__tsan_default_options()
{
    // Qt, GLib and libdbus are not built with ThreadSanitizer, so their own
    // synchronisation is invisible to it: a free or a copy one of their
    // threads makes of memory another of their threads used looks unordered.
    // Their calls are not checked. Besides being noise, a race found at a
    // free makes this runtime fail a check of its own while it builds the
    // report, before any suppression applies, and ends the test.
    return "ignore_noninstrumented_modules=1";
}
#endif

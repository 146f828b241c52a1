// Fontconfig keeps a cache it never frees once Qt has looked up a font; it
// is not ours to fix, so leak-checking builds of the UI tests ignore it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

// LeakSanitizer reads its default suppressions from this hook. A program may
// define it once only, so every test program gets it from here.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__lsan_default_suppressions()
{
    // glibc keeps a few bytes of every locale it loads through LOCPATH for the
    // life of the process, and fontconfig keeps the cache it builds once Qt
    // has looked up a font; neither is ours to free. On a real X server Qt
    // also talks to the session bus, whose library keeps a message buffer
    // until the process ends.
    //
    // URL sessions close their connections on an engine thread of their own
    // after the session is released; a test program that exits right after
    // its last request can catch that thread half-way through freeing the
    // connections' TLS state, which the check then reports as lost. Our own
    // trust check hangs off that TLS state (its context's data), so it goes
    // with it.
    return "leak:newlocale\n"
           "leak:__argz_add_sep\n"
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libcrypto.so\n"
           "leak:libssl.so\n"
           "leak:pf::ServerTrustHandshake::install\n"
           "leak:pf::URLConnection::Impl::configureTLS\n"
           "leak:pf::URLConnection::Impl::onSSLContext\n";
}
#endif

// libcurl's functions as the platform calls them, loaded from the library
// on the first call. Linked in, libcurl and the libraries it brings (TLS,
// LDAP, Kerberos, SSH, IDN, ...) would be mapped and bound at the start of
// every program, before its first window, though no request runs that
// early. These definitions stand in for libcurl's own inside this library
// only (hidden visibility); each forwards to the real function, resolved
// once.
//
// curl_global_init() does not load the library: programs set up their HTTP
// sessions while starting, long before a request. It records the flags, and
// the library's own set-up runs with them when the first request starts (on
// the starting thread) or when another function needs the library. (A
// request that races a first curl_global_init() may start with libcurl's
// default set-up, which it performs on its own when none was done.)
// OpenSSL is set up before libcurl is loaded, without its exit handler
// (OpenSslFunctions.cpp), so a set-up late in the process's life is safe.
//
// When libcurl cannot be loaded the functions that create something fail as
// libcurl does when out of resources (nullptr, CURLE_FAILED_INIT), after one
// logged line that names the library and dlopen's reason; the others cannot
// be reached without a handle from the former. A function missing from a
// library that did load is a broken installation: it stops the process with
// its name.

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include "Libcrypto.h"
#include "Libcurl.h"
#include "LoadedLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

constexpr long kNoInitRequested = -1;
std::atomic<long> g_requestedInitFlags {kNoInitRequested};
std::atomic<bool> g_loaded {false};

struct Libcurl
{
    // OpenSSL's set-up before libcurl's, which would otherwise be the first.
    bool openSslSetUp = (pf::internal::loadLibcrypto(), true);
    pf::internal::LoadedLibrary library {"libcurl.so.4", "URLConnection",
                                         "for HTTP requests (package libcurl4)"};

    Libcurl()
    {
        if (!library.loaded())
            return;
        const long flags = g_requestedInitFlags.load();
        decltype(&::curl_global_init) init = nullptr;
        if (flags != kNoInitRequested && library.resolve("curl_global_init", &init))
            init(flags);
        g_loaded = true;
    }
};

const pf::internal::LoadedLibrary &libcurl()
{
    static const Libcurl loaded;
    return loaded.library;
}

// Options of the setopt functions carry their argument's type in their
// number: long, object pointer, function pointer, curl_off_t, blob pointer.
template<typename Handle, typename Option, typename Result>
Result forwardOption(Result (*setopt)(Handle *, Option, ...), Handle *handle, Option option,
                     va_list arguments)
{
    const long kind = long(option) / 10000 * 10000;
    if (kind == CURLOPTTYPE_LONG)
        return setopt(handle, option, va_arg(arguments, long));
    if (kind == CURLOPTTYPE_FUNCTIONPOINT)
        return setopt(handle, option, va_arg(arguments, void (*)()));
    if (kind == CURLOPTTYPE_OFF_T)
        return setopt(handle, option, va_arg(arguments, curl_off_t));
    return setopt(handle, option, va_arg(arguments, void *));
}

} // namespace

void pf::internal::loadLibcurl()
{
    (void)libcurl();
}

extern "C" {

CURLcode curl_global_init(long flags)
{
    if (!g_loaded) {
        g_requestedInitFlags = flags;
        // Where something else maps OpenSSL already (a process that uses
        // it itself), its first set-up could come before ours and put its
        // exit handler in place after the objects whose network threads
        // free TLS state as the process ends: it is set up now, without.
        static std::once_flag once;
        std::call_once(once, [] {
            if (void *mapped = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_NOLOAD)) {
                ::dlclose(mapped);
                pf::internal::loadLibcrypto();
            }
        });
        return CURLE_OK;
    }
    PF_REAL_FUNCTION(libcurl(), curl_global_init);
    return real_curl_global_init(flags);
}

void curl_global_cleanup(void)
{
    if (!g_loaded) {
        g_requestedInitFlags = kNoInitRequested;
        return;
    }
    PF_REAL_FUNCTION(libcurl(), curl_global_cleanup);
    real_curl_global_cleanup();
}

char *curl_version(void)
{
    PF_REAL_FUNCTION(libcurl(), curl_version);
    static char missing[] = "libcurl not loaded";
    return real_curl_version ? real_curl_version() : missing;
}

curl_version_info_data *curl_version_info(CURLversion stamp)
{
    PF_REAL_FUNCTION(libcurl(), curl_version_info);
    return real_curl_version_info ? real_curl_version_info(stamp) : nullptr;
}

void curl_free(void *pointer)
{
    PF_REAL_FUNCTION(libcurl(), curl_free);
    if (real_curl_free)
        real_curl_free(pointer);
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text)
{
    PF_REAL_FUNCTION(libcurl(), curl_slist_append);
    return real_curl_slist_append ? real_curl_slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist *list)
{
    PF_REAL_FUNCTION(libcurl(), curl_slist_free_all);
    if (real_curl_slist_free_all)
        real_curl_slist_free_all(list);
}

CURLU *curl_url(void)
{
    PF_REAL_FUNCTION(libcurl(), curl_url);
    return real_curl_url ? real_curl_url() : nullptr;
}

void curl_url_cleanup(CURLU *handle)
{
    PF_REAL_FUNCTION(libcurl(), curl_url_cleanup);
    if (real_curl_url_cleanup)
        real_curl_url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU *handle, CURLUPart part, const char *content, unsigned int flags)
{
    PF_REAL_FUNCTION(libcurl(), curl_url_set);
    return real_curl_url_set(handle, part, content, flags);
}

CURLUcode curl_url_get(CURLU *handle, CURLUPart part, char **content, unsigned int flags)
{
    PF_REAL_FUNCTION(libcurl(), curl_url_get);
    return real_curl_url_get(handle, part, content, flags);
}

CURL *curl_easy_init(void)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_init);
    return real_curl_easy_init ? real_curl_easy_init() : nullptr;
}

CURL *curl_easy_duphandle(CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_duphandle);
    return real_curl_easy_duphandle(easy);
}

CURLcode curl_easy_setopt(CURL *easy, CURLoption option, ...)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_setopt);
    va_list arguments;
    va_start(arguments, option);
    const CURLcode code = forwardOption(real_curl_easy_setopt, easy, option, arguments);
    va_end(arguments);
    return code;
}

CURLcode curl_easy_getinfo(CURL *easy, CURLINFO info, ...)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_getinfo);
    va_list arguments;
    va_start(arguments, info);
    // Every query writes through one pointer to where the answer goes.
    void *answer = va_arg(arguments, void *);
    va_end(arguments);
    return real_curl_easy_getinfo(easy, info, answer);
}

CURLcode curl_easy_perform(CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_perform);
    return real_curl_easy_perform(easy);
}

CURLcode curl_easy_pause(CURL *easy, int bitmask)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_pause);
    return real_curl_easy_pause(easy, bitmask);
}

void curl_easy_reset(CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_reset);
    real_curl_easy_reset(easy);
}

void curl_easy_cleanup(CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_cleanup);
    if (real_curl_easy_cleanup)
        real_curl_easy_cleanup(easy);
}

const char *curl_easy_strerror(CURLcode code)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_strerror);
    return real_curl_easy_strerror ? real_curl_easy_strerror(code) : "libcurl is not loaded";
}

char *curl_easy_escape(CURL *easy, const char *text, int length)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_escape);
    return real_curl_easy_escape ? real_curl_easy_escape(easy, text, length) : nullptr;
}

char *curl_easy_unescape(CURL *easy, const char *text, int length, int *outLength)
{
    PF_REAL_FUNCTION(libcurl(), curl_easy_unescape);
    return real_curl_easy_unescape ? real_curl_easy_unescape(easy, text, length, outLength)
                                   : nullptr;
}

CURLM *curl_multi_init(void)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_init);
    return real_curl_multi_init ? real_curl_multi_init() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_setopt);
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode code = forwardOption(real_curl_multi_setopt, multi, option, arguments);
    va_end(arguments);
    return code;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_add_handle);
    return real_curl_multi_add_handle(multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *easy)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_remove_handle);
    return real_curl_multi_remove_handle(multi, easy);
}

CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_perform);
    return real_curl_multi_perform(multi, running);
}

CURLMcode curl_multi_socket_action(CURLM *multi, curl_socket_t socket, int mask, int *running)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_socket_action);
    return real_curl_multi_socket_action(multi, socket, mask, running);
}

CURLMcode curl_multi_assign(CURLM *multi, curl_socket_t socket, void *pointer)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_assign);
    return real_curl_multi_assign(multi, socket, pointer);
}

CURLMcode curl_multi_timeout(CURLM *multi, long *milliseconds)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_timeout);
    return real_curl_multi_timeout(multi, milliseconds);
}

CURLMcode curl_multi_wait(CURLM *multi, struct curl_waitfd extra[], unsigned int count,
                          int milliseconds, int *ready)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_wait);
    return real_curl_multi_wait(multi, extra, count, milliseconds, ready);
}

CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned int count,
                          int milliseconds, int *ready)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_poll);
    return real_curl_multi_poll(multi, extra, count, milliseconds, ready);
}

CURLMcode curl_multi_wakeup(CURLM *multi)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_wakeup);
    return real_curl_multi_wakeup(multi);
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *queued)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_info_read);
    return real_curl_multi_info_read(multi, queued);
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_cleanup);
    return real_curl_multi_cleanup ? real_curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

const char *curl_multi_strerror(CURLMcode code)
{
    PF_REAL_FUNCTION(libcurl(), curl_multi_strerror);
    return real_curl_multi_strerror ? real_curl_multi_strerror(code) : "libcurl is not loaded";
}

} // extern "C"

// OpenSSL's functions as the platform calls them, loaded from the
// libraries on the first call. Linked in, libssl and libcrypto were mapped,
// relocated and bound at the start of every program (about a millisecond,
// an eighth of a minimal Qt program's start), though nothing asks for a
// certificate or a TLS context before the first request, whose libcurl
// brings the same libraries anyway. These definitions stand in for
// OpenSSL's own inside this library (hidden visibility), and for the whole
// program where a program links the platform in; each forwards to the real
// function, resolved once.
//
// OpenSSL is set up without its exit handler, before libcurl or anything
// else sets it up: a library loaded after the program's own exit handlers
// and static objects were registered would otherwise clean up before them,
// and a TLS object freed, or a first request set up, as the process ends
// would find OpenSSL gone.
//
// OpenSSL is a dependency of the program's package: when it cannot be
// loaded, or lacks a function, the first call stops the process, naming
// the library and the loader's reason.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/stack.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "Libcrypto.h"
#include "LoadedLibrary.h"

#include "pf/Log.h"

namespace {

constexpr const char *kCategory = "Security";

// The outer static is ready only when the lambda has returned, so no thread gets the library
// before the set-up below has run; others wait for the first.
const pf::internal::LoadedLibrary &libcrypto()
{
    static const pf::internal::LoadedLibrary &library
        = []() -> const pf::internal::LoadedLibrary & {
        static const pf::internal::LoadedLibrary loaded(
            "libcrypto.so.3", kCategory, "for certificates and TLS (package libssl3)");
        decltype(&::OPENSSL_init_crypto) init = nullptr;
        if (loaded.resolve("OPENSSL_init_crypto", &init))
            init(OPENSSL_INIT_NO_ATEXIT, nullptr);
        return loaded;
    }();
    return library;
}

const pf::internal::LoadedLibrary &libssl()
{
    // libcrypto first, so that its set-up is the first.
    static const pf::internal::LoadedLibrary &library
        = []() -> const pf::internal::LoadedLibrary & {
        (void)libcrypto();
        static const pf::internal::LoadedLibrary loaded("libssl.so.3", kCategory,
                                                        "for TLS (package libssl3)");
        return loaded;
    }();
    return library;
}

template<typename Function>
Function openSslFunction(const pf::internal::LoadedLibrary &library, const char *name)
{
    if (!library.loaded())
        pf::log::checkFailed(__FILE__, __LINE__, "OpenSSL is installed", kCategory,
                             "%s is needed but cannot be loaded: %s", name,
                             library.error().c_str());
    return library.required<Function>(name);
}

} // namespace

// In a stand-in for the OpenSSL function `function`: real_<function>.
#define PF_OPENSSL_FUNCTION(library, function)                                                     \
    static const auto real_##function = openSslFunction<decltype(&::function)>(library, #function)

// A failure is only logged here; the process stops at the first OpenSSL function called
// afterwards. Later calls find the static ready and do nothing.
void pf::internal::loadLibcrypto()
{
    (void)libcrypto();
}

extern "C" {

void *SSL_CTX_get_ex_data(const SSL_CTX *ssl, int idx)
{
    PF_OPENSSL_FUNCTION(libssl(), SSL_CTX_get_ex_data);
    return real_SSL_CTX_get_ex_data(ssl, idx);
}

// OpenSSL keeps arg as a bare pointer and hands it to each call of cb, so what it points to must
// live as long as the context may verify.
void SSL_CTX_set_cert_verify_callback(SSL_CTX *ctx, int (*cb)(X509_STORE_CTX *, void *), void *arg)
{
    PF_OPENSSL_FUNCTION(libssl(), SSL_CTX_set_cert_verify_callback);
    real_SSL_CTX_set_cert_verify_callback(ctx, cb, arg);
}

// The idx must come from CRYPTO_get_ex_new_index() for the SSL_CTX class; SSL_CTX_get_ex_data()
// reads the pointer back with the same one.
int SSL_CTX_set_ex_data(SSL_CTX *ssl, int idx, void *data)
{
    PF_OPENSSL_FUNCTION(libssl(), SSL_CTX_set_ex_data);
    return real_SSL_CTX_set_ex_data(ssl, idx, data);
}

void SSL_CTX_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb callback)
{
    PF_OPENSSL_FUNCTION(libssl(), SSL_CTX_set_verify);
    real_SSL_CTX_set_verify(ctx, mode, callback);
}

// On success *out is a new buffer that the caller releases with OPENSSL_free(). The result is its
// length, or negative on failure, so test the sign before using it as a size.
int ASN1_STRING_to_UTF8(unsigned char **out, const ASN1_STRING *in)
{
    PF_OPENSSL_FUNCTION(libcrypto(), ASN1_STRING_to_UTF8);
    return real_ASN1_STRING_to_UTF8(out, in);
}

// Callers seldom write this name: macros such as BIO_get_mem_data() expand to it, so it is needed
// here although a search for it may find no call.
long BIO_ctrl(BIO *bp, int cmd, long larg, void *parg)
{
    PF_OPENSSL_FUNCTION(libcrypto(), BIO_ctrl);
    return real_BIO_ctrl(bp, cmd, larg, parg);
}

// A memory BIO normally frees its buffer too, so copy any text obtained through BIO_get_mem_data()
// first.
int BIO_free(BIO *a)
{
    PF_OPENSSL_FUNCTION(libcrypto(), BIO_free);
    return real_BIO_free(a);
}

BIO *BIO_new(const BIO_METHOD *type)
{
    PF_OPENSSL_FUNCTION(libcrypto(), BIO_new);
    return real_BIO_new(type);
}

const BIO_METHOD *BIO_s_mem()
{
    PF_OPENSSL_FUNCTION(libcrypto(), BIO_s_mem);
    return real_BIO_s_mem();
}

// This is what the OPENSSL_free() macro calls, adding the file and line of the caller. Buffers
// OpenSSL allocated must come back here, not to free().
void CRYPTO_free(void *ptr, const char *file, int line)
{
    PF_OPENSSL_FUNCTION(libcrypto(), CRYPTO_free);
    real_CRYPTO_free(ptr, file, line);
}

// SSL_CTX_get_ex_new_index() is a macro for this. An index is taken for the whole process and
// failure gives -1, so take one once and keep it.
int CRYPTO_get_ex_new_index(int class_index, long argl, void *argp, CRYPTO_EX_new *new_func,
                            CRYPTO_EX_dup *dup_func, CRYPTO_EX_free *free_func)
{
    PF_OPENSSL_FUNCTION(libcrypto(), CRYPTO_get_ex_new_index);
    return real_CRYPTO_get_ex_new_index(class_index, argl, argp, new_func, dup_func, free_func);
}

void EVP_PKEY_free(EVP_PKEY *pkey)
{
    PF_OPENSSL_FUNCTION(libcrypto(), EVP_PKEY_free);
    real_EVP_PKEY_free(pkey);
}

// Adds a reference that needs its own EVP_PKEY_free(); this is how a key borrowed from
// X509_get0_pubkey() can outlive its certificate.
int EVP_PKEY_up_ref(EVP_PKEY *pkey)
{
    PF_OPENSSL_FUNCTION(libcrypto(), EVP_PKEY_up_ref);
    return real_EVP_PKEY_up_ref(pkey);
}

// Resolving the pointer runs libcrypto() first, so OpenSSL has already been set up without its
// exit handler when the caller's options arrive.
int OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS *settings)
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_init_crypto);
    return real_OPENSSL_init_crypto(opts, settings);
}

// The typed sk_X509_*() helpers end in these OPENSSL_sk_*() functions. This one frees the stack
// alone; references held by its elements must be dropped separately.
void OPENSSL_sk_free(OPENSSL_STACK *a0)
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_sk_free);
    real_OPENSSL_sk_free(a0);
}

OPENSSL_STACK *OPENSSL_sk_new_null()
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_sk_new_null);
    return real_OPENSSL_sk_new_null();
}

// A null stack gives -1, so a loop counting up from 0 does not run for it.
int OPENSSL_sk_num(const OPENSSL_STACK *a0)
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_sk_num);
    return real_OPENSSL_sk_num(a0);
}

// Stores the bare pointer without taking a reference. The result is the new count, so a first push
// gives 1, and zero or less means that nothing was stored.
int OPENSSL_sk_push(OPENSSL_STACK *st, const void *data)
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_sk_push);
    return real_OPENSSL_sk_push(st, data);
}

// The element stays owned as before; an index out of range gives null.
void *OPENSSL_sk_value(const OPENSSL_STACK *a0, int a1)
{
    PF_OPENSSL_FUNCTION(libcrypto(), OPENSSL_sk_value);
    return real_OPENSSL_sk_value(a0, a1);
}

int PEM_write_bio_PUBKEY(BIO *out, const EVP_PKEY *x)
{
    PF_OPENSSL_FUNCTION(libcrypto(), PEM_write_bio_PUBKEY);
    return real_PEM_write_bio_PUBKEY(out, x);
}

ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_NAME_ENTRY_get_data);
    return real_X509_NAME_ENTRY_get_data(ne);
}

X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_NAME_get_entry);
    return real_X509_NAME_get_entry(name, loc);
}

// The search starts after lastpos: -1 begins at entry 0, and passing back a found index 2 goes on
// from 3. A negative result means no match.
int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_NAME_get_index_by_NID);
    return real_X509_NAME_get_index_by_NID(name, nid, lastpos);
}

// With a null buf the text is allocated and the caller frees it with OPENSSL_free(); otherwise it
// is cut to fit size, terminator included.
char *X509_NAME_oneline(const X509_NAME *a, char *buf, int size)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_NAME_oneline);
    return real_X509_NAME_oneline(a, buf, size);
}

void X509_STORE_CTX_cleanup(X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_cleanup);
    real_X509_STORE_CTX_cleanup(ctx);
}

void X509_STORE_CTX_free(X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_free);
    real_X509_STORE_CTX_free(ctx);
}

X509 *X509_STORE_CTX_get0_cert(const X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_get0_cert);
    return real_X509_STORE_CTX_get0_cert(ctx);
}

// The chain belongs to the context: neither it nor its certificates may be freed by the caller,
// and keeping one needs X509_up_ref().
struct stack_st_X509 *X509_STORE_CTX_get0_chain(const X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_get0_chain);
    return real_X509_STORE_CTX_get0_chain(ctx);
}

// Settings changed through this pointer affect this one verification; the parameters stay owned by
// the context.
X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(const X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_get0_param);
    return real_X509_STORE_CTX_get0_param(ctx);
}

struct stack_st_X509 *X509_STORE_CTX_get0_untrusted(const X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_get0_untrusted);
    return real_X509_STORE_CTX_get0_untrusted(ctx);
}

int X509_STORE_CTX_get_error(const X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_get_error);
    return real_X509_STORE_CTX_get_error(ctx);
}

// The context borrows the store, target and untrusted stack, so all three must outlive its use.
// Run X509_STORE_CTX_cleanup() before using the same context again.
int X509_STORE_CTX_init(X509_STORE_CTX *ctx, X509_STORE *trust_store, X509 *target,
                        struct stack_st_X509 *untrusted)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_init);
    return real_X509_STORE_CTX_init(ctx, trust_store, target, untrusted);
}

X509_STORE_CTX *X509_STORE_CTX_new()
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_new);
    return real_X509_STORE_CTX_new();
}

// Lets a verify callback leave its own reason, which X509_STORE_CTX_get_error() then reports.
void X509_STORE_CTX_set_error(X509_STORE_CTX *ctx, int s)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_set_error);
    real_X509_STORE_CTX_set_error(ctx, s);
}

int X509_STORE_CTX_set_purpose(X509_STORE_CTX *ctx, int purpose)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_CTX_set_purpose);
    return real_X509_STORE_CTX_set_purpose(ctx, purpose);
}

// The store takes its own reference, so the caller still frees the one it holds.
int X509_STORE_add_cert(X509_STORE *ctx, X509 *x)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_add_cert);
    return real_X509_STORE_add_cert(ctx, x);
}

void X509_STORE_free(X509_STORE *v)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_free);
    real_X509_STORE_free(v);
}

X509_STORE *X509_STORE_new()
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_new);
    return real_X509_STORE_new();
}

// Success does not prove that a certificate was found: a missing default file or directory is not
// an error.
int X509_STORE_set_default_paths(X509_STORE *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_set_default_paths);
    return real_X509_STORE_set_default_paths(ctx);
}

int X509_STORE_up_ref(X509_STORE *v)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_STORE_up_ref);
    return real_X509_STORE_up_ref(v);
}

// The name is copied. A namelen of 0 means that name is terminated by a zero byte.
int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_VERIFY_PARAM_set1_host);
    return real_X509_VERIFY_PARAM_set1_host(param, name, namelen);
}

// Takes an address in text form and fails for a host name, which belongs in
// X509_VERIFY_PARAM_set1_host().
int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ipasc)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_VERIFY_PARAM_set1_ip_asc);
    return real_X509_VERIFY_PARAM_set1_ip_asc(param, ipasc);
}

// Adds to the flags already set and clears none.
int X509_VERIFY_PARAM_set_flags(X509_VERIFY_PARAM *param, unsigned long flags)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_VERIFY_PARAM_set_flags);
    return real_X509_VERIFY_PARAM_set_flags(param, flags);
}

void X509_VERIFY_PARAM_set_auth_level(X509_VERIFY_PARAM *param, int auth_level)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_VERIFY_PARAM_set_auth_level);
    real_X509_VERIFY_PARAM_set_auth_level(param, auth_level);
}

// Drops one reference; the certificate goes with the last one, together with what was borrowed
// from it, such as its subject name.
void X509_free(X509 *a)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_free);
    real_X509_free(a);
}

EVP_PKEY *X509_get0_pubkey(const X509 *x)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_get0_pubkey);
    return real_X509_get0_pubkey(x);
}

// Gives the name of the environment variable, not its value; the caller still has to look it up.
const char *X509_get_default_cert_dir_env()
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_get_default_cert_dir_env);
    return real_X509_get_default_cert_dir_env();
}

const char *X509_get_default_cert_file_env()
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_get_default_cert_file_env);
    return real_X509_get_default_cert_file_env();
}

X509_NAME *X509_get_subject_name(const X509 *a)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_get_subject_name);
    return real_X509_get_subject_name(a);
}

int X509_up_ref(X509 *x)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_up_ref);
    return real_X509_up_ref(x);
}

// Only a positive result means verified: 0 is a failed check and a negative value an error, so do
// not treat every nonzero result as success.
int X509_verify_cert(X509_STORE_CTX *ctx)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_verify_cert);
    return real_X509_verify_cert(ctx);
}

const char *X509_verify_cert_error_string(long n)
{
    PF_OPENSSL_FUNCTION(libcrypto(), X509_verify_cert_error_string);
    return real_X509_verify_cert_error_string(n);
}

// Moves *in past the bytes it read, so pass a copy of the pointer if the start is needed again.
// The caller owns the returned certificate; null means the bytes did not parse.
X509 *d2i_X509(X509 **a, const unsigned char **in, long len)
{
    PF_OPENSSL_FUNCTION(libcrypto(), d2i_X509);
    return real_d2i_X509(a, in, len);
}

// With a null out it only returns the length needed. Given a buffer, it moves *out past the bytes
// written, so keep the start elsewhere.
int i2d_X509(const X509 *a, unsigned char **out)
{
    PF_OPENSSL_FUNCTION(libcrypto(), i2d_X509);
    return real_i2d_X509(a, out);
}

} // extern "C"

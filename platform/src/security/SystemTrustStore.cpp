#include "SystemTrustStore.h"

#include "pf/Log.h"

#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace pf::security {

namespace {

std::optional<std::string> environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

struct CachedStore
{
    std::mutex mutex;
    X509_STORE *store = nullptr;
    std::optional<std::string> file;
    std::optional<std::string> directory;
};

CachedStore &cachedStore()
{
    // Never freed: trusts may be evaluated until the process ends.
    static auto *cache = new CachedStore;
    return *cache;
}

} // namespace

x509_store_st *acquireSystemRootStore()
{
    const auto file = environmentValue(X509_get_default_cert_file_env());
    const auto directory = environmentValue(X509_get_default_cert_dir_env());

    CachedStore &cache = cachedStore();
    std::lock_guard lock(cache.mutex);
    if (!cache.store || cache.file != file || cache.directory != directory) {
        X509_STORE *store = X509_STORE_new();
        if (!store) {
            pf::log::error("Security", "Cannot make a certificate store");
            return nullptr;
        }
        // A missing file or directory leaves the store without roots, so
        // nothing is trusted; that is the store the system has.
        if (X509_STORE_set_default_paths(store) != 1)
            pf::log::warning("Security", "Cannot read the system root certificates");
        X509_STORE_free(cache.store);
        cache.store = store;
        cache.file = file;
        cache.directory = directory;
    }
    X509_STORE_up_ref(cache.store);
    return cache.store;
}

} // namespace pf::security

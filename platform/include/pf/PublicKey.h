#pragma once

#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <memory>
#include <optional>

struct evp_pkey_st;

namespace pf {

// A public key, immutable once made; safe to share between threads.
class PF_EXPORT PublicKey
{
public:
    // Wraps an OpenSSL key, taking a reference of its own.
    static std::shared_ptr<PublicKey> createWithKey(evp_pkey_st *key);

    ~PublicKey();
    PublicKey(const PublicKey &) = delete;
    PublicKey &operator=(const PublicKey &) = delete;

    // The key as PEM text ("-----BEGIN PUBLIC KEY-----" ...); nullopt when
    // OpenSSL cannot write it.
    std::optional<Data> exportedData() const;

    // Keys are equal when their exported texts are (and both can be written).
    bool operator==(const PublicKey &other) const;

    evp_pkey_st *key() const { return m_key; }

private:
    explicit PublicKey(evp_pkey_st *key);

    evp_pkey_st *m_key;
};

} // namespace pf

/*
 * Holds one counted reference to an OpenSSL key, added in createWithKey() and dropped by the
 * destructor, so the caller keeps its own. Equality rests on the exported PEM text.
 */
#include "pf/PublicKey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace pf {

PublicKey::PublicKey(evp_pkey_st *key) : m_key(key)
{ }

PublicKey::~PublicKey()
{
    EVP_PKEY_free(m_key);
}

std::shared_ptr<PublicKey> PublicKey::createWithKey(evp_pkey_st *key)
{
    if (!key || EVP_PKEY_up_ref(key) != 1)
        return nullptr;
    return std::shared_ptr<PublicKey>(new PublicKey(key));
}

std::optional<Data> PublicKey::exportedData() const
{
    BIO *memory = BIO_new(BIO_s_mem());
    if (!memory)
        return std::nullopt;
    std::optional<Data> text;
    if (PEM_write_bio_PUBKEY(memory, m_key) == 1) {
        char *bytes = nullptr;
        // The pointer leads into the BIO's own memory, hence the copy before BIO_free().
        const long length = BIO_get_mem_data(memory, &bytes);
        if (length > 0)
            text = Data(bytes, bytes + length);
    }
    BIO_free(memory);
    return text;
}

// A key that cannot be exported equals nothing, itself included.
bool PublicKey::operator==(const PublicKey &other) const
{
    const auto mine = exportedData();
    return mine && mine == other.exportedData();
}

} // namespace pf

#pragma once

#include "pf/Data.h"
#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

class URLResponse;

enum class URLCacheStoragePolicy { Allowed = 0, AllowedInMemoryOnly = 1, NotAllowed = 2 };

// A response with its body, as offered to a connection's delegate before it
// would be cached.
class PF_EXPORT CachedURLResponse
{
public:
    CachedURLResponse(std::shared_ptr<const URLResponse> response, Data data,
                      URLCacheStoragePolicy storagePolicy = URLCacheStoragePolicy::Allowed)
        : m_response(std::move(response)), m_data(std::move(data)), m_storagePolicy(storagePolicy)
    { }

    const std::shared_ptr<const URLResponse> &response() const { return m_response; }
    const Data &data() const { return m_data; }
    URLCacheStoragePolicy storagePolicy() const { return m_storagePolicy; }

private:
    std::shared_ptr<const URLResponse> m_response;
    Data m_data;
    URLCacheStoragePolicy m_storagePolicy;
};

} // namespace pf

// Values of each kind go through one function: libcurl's compile-time
// checks of an option's argument cannot see which option that is.
#define CURL_DISABLE_TYPECHECK 1
#include "CurlEasyHandle.h"

namespace pf {

std::unique_ptr<CurlEasyHandle> CurlEasyHandle::create()
{
    CURL *easy = curl_easy_init();
    if (!easy)
        return nullptr;
    return std::unique_ptr<CurlEasyHandle>(new CurlEasyHandle(easy));
}

CurlEasyHandle::~CurlEasyHandle()
{
    curl_easy_cleanup(m_easy);
}

void CurlEasyHandle::set(StringOption option, const char *value)
{
    StringSlot &slot = m_strings[std::size_t(option)];
    if (slot.known && (value ? !slot.null && slot.value == value : slot.null))
        return;
    slot.known = true;
    slot.null = !value;
    // Assigned in place: the text of a client's next request (its URL) fits
    // where the last one's was, without an allocation.
    slot.value.assign(value ? value : "");
    curl_easy_setopt(m_easy, kCurlStringOptions[std::size_t(option)], value);
}

void CurlEasyHandle::apply(CURLoption option, long value)
{
    curl_easy_setopt(m_easy, option, value);
}

void CurlEasyHandle::apply(CURLoption option, void *value)
{
    curl_easy_setopt(m_easy, option, value);
}

void CurlEasyHandle::apply(CURLoption option, void (*value)())
{
    curl_easy_setopt(m_easy, option, value);
}

void CurlEasyHandle::applySize(CURLoption option, curl_off_t value)
{
    curl_easy_setopt(m_easy, option, value);
}

void CurlEasyHandle::prepareForReuse()
{
    m_transfer = nullptr;
    if (!m_resetBeforeReuse)
        return;
    m_resetBeforeReuse = false;
    curl_easy_reset(m_easy);
    m_slots = {};
    for (StringSlot &slot : m_strings) {
        slot.known = false;
        slot.null = true;
    }
    m_errorBuffer[0] = 0;
}

} // namespace pf

#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

namespace pf {

class CurlTransfer;

// A libcurl easy handle kept from one transfer to the next, with the values
// it holds for the options every transfer sets. A reset and two dozen
// options set afresh cost a small request more than the rest of its own
// work; here an option that already holds the value asked for is left as
// it is.
//
// Every transfer sets every Option and StringOption (each has a value for
// any request, libcurl's default where the request needs none), so nothing
// one transfer set is left for the next. Any other option goes through
// setOther(): the handle is then reset before it serves another transfer,
// as it is after a transfer that did not end normally (resetBeforeReuse()).
//
// The data pointers of the callbacks, CURLOPT_PRIVATE and the error buffer
// point at the handle itself, which outlives its transfers: they stay the
// same from one transfer to the next, and never point at a transfer that is
// gone.
class CurlEasyHandle
{
public:
    enum class Option : std::size_t {
        Private,
        NoSignal,
        FollowLocation,
        SuppressConnectHeaders,
        BufferSize,
        ErrorBuffer,
        HeaderFunction,
        HeaderData,
        WriteFunction,
        WriteData,
        ReadFunction,
        ReadData,
        SeekFunction,
        SeekData,
        XferInfoFunction,
        XferInfoData,
        NoProgress,
        ConnectTimeout,
        Timeout,
        HTTPHeader,
        PostFields,
        PostFieldSize,
        UploadBufferSize,
        OpenSocketFunction,
        OpenSocketData,
        CloseSocketFunction,
        CloseSocketData,
        Count
    };
    enum class StringOption : std::size_t { URL, Protocols, NoProxy, Count };

    // nullptr when libcurl cannot make a handle.
    static std::unique_ptr<CurlEasyHandle> create();
    ~CurlEasyHandle();
    CurlEasyHandle(const CurlEasyHandle &) = delete;
    CurlEasyHandle &operator=(const CurlEasyHandle &) = delete;

    CURL *get() const { return m_easy; }

    // The transfer the handle's callbacks are for; null between transfers.
    CurlTransfer *transfer() const { return m_transfer; }
    void setTransfer(CurlTransfer *transfer) { m_transfer = transfer; }
    // The handle whose callback (or CURLOPT_PRIVATE) `user` came from.
    static CurlEasyHandle *from(void *user) { return static_cast<CurlEasyHandle *>(user); }

    char *errorBuffer() { return m_errorBuffer.data(); }

    // Options of libcurl's long, object, function and curl_off_t kinds.
    void set(Option option, long value) { setIfChanged(option, std::uint64_t(value), value); }
    void set(Option option, const void *value)
    {
        setIfChanged(option, reinterpret_cast<std::uintptr_t>(value), const_cast<void *>(value));
    }
    template<typename Result, typename... Arguments>
    void set(Option option, Result (*function)(Arguments...))
    {
        const auto plain = reinterpret_cast<void (*)()>(function);
        setIfChanged(option, reinterpret_cast<std::uintptr_t>(plain), plain);
    }
    void setSize(Option option, curl_off_t value)
    {
        if (changes(option, std::uint64_t(value)))
            applySize(kCurlOptions[std::size_t(option)], value);
    }
    // A null value unsets the option.
    void set(StringOption option, const char *value);

    // Any other option, or one that stays set (a method): set at once, and
    // the handle is reset before its next transfer.
    template<typename Value>
    void setOther(CURLoption option, Value value)
    {
        m_resetBeforeReuse = true;
        curl_easy_setopt(m_easy, option, value);
    }
    // A transfer that did not end normally (cancelled, failed, paused) may
    // leave state behind that the options do not cover.
    void resetBeforeReuse() { m_resetBeforeReuse = true; }
    // Before the handle waits for its next transfer.
    void prepareForReuse();

private:
    struct Slot
    {
        bool known = false;
        std::uint64_t bits = 0;
    };
    struct StringSlot
    {
        bool known = false;
        bool null = true;
        std::string value;
    };

    explicit CurlEasyHandle(CURL *easy) : m_easy(easy) { }

    // libcurl's option for each Option, in their order.
    static constexpr CURLoption kCurlOptions[] = {
        CURLOPT_PRIVATE,           CURLOPT_NOSIGNAL,
        CURLOPT_FOLLOWLOCATION,    CURLOPT_SUPPRESS_CONNECT_HEADERS,
        CURLOPT_BUFFERSIZE,        CURLOPT_ERRORBUFFER,
        CURLOPT_HEADERFUNCTION,    CURLOPT_HEADERDATA,
        CURLOPT_WRITEFUNCTION,     CURLOPT_WRITEDATA,
        CURLOPT_READFUNCTION,      CURLOPT_READDATA,
        CURLOPT_SEEKFUNCTION,      CURLOPT_SEEKDATA,
        CURLOPT_XFERINFOFUNCTION,  CURLOPT_XFERINFODATA,
        CURLOPT_NOPROGRESS,        CURLOPT_CONNECTTIMEOUT_MS,
        CURLOPT_TIMEOUT_MS,        CURLOPT_HTTPHEADER,
        CURLOPT_POSTFIELDS,        CURLOPT_POSTFIELDSIZE_LARGE,
        CURLOPT_UPLOAD_BUFFERSIZE, CURLOPT_OPENSOCKETFUNCTION,
        CURLOPT_OPENSOCKETDATA,    CURLOPT_CLOSESOCKETFUNCTION,
        CURLOPT_CLOSESOCKETDATA,
    };
    static_assert(std::size(kCurlOptions) == std::size_t(Option::Count));
    static constexpr CURLoption kCurlStringOptions[]
        = {CURLOPT_URL, CURLOPT_PROTOCOLS_STR, CURLOPT_NOPROXY};
    static_assert(std::size(kCurlStringOptions) == std::size_t(StringOption::Count));

    // Records the value; false when the handle holds it already.
    bool changes(Option option, std::uint64_t bits)
    {
        Slot &slot = m_slots[std::size_t(option)];
        if (slot.known && slot.bits == bits)
            return false;
        slot.known = true;
        slot.bits = bits;
        return true;
    }
    template<typename Value>
    void setIfChanged(Option option, std::uint64_t bits, Value value)
    {
        if (changes(option, bits))
            apply(kCurlOptions[std::size_t(option)], value);
    }
    // curl_easy_setopt() with the argument of the option's kind.
    void apply(CURLoption option, long value);
    void apply(CURLoption option, void *value);
    void apply(CURLoption option, void (*value)());
    void applySize(CURLoption option, curl_off_t value);

    CURL *const m_easy;
    CurlTransfer *m_transfer = nullptr;
    bool m_resetBeforeReuse = false;
    std::array<Slot, std::size_t(Option::Count)> m_slots {};
    std::array<StringSlot, std::size_t(StringOption::Count)> m_strings {};
    std::array<char, CURL_ERROR_SIZE> m_errorBuffer {};
};

} // namespace pf

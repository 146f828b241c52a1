#include "Faultline/FLTUtilities.h"

#include "Faultline/FLTAllocator.h"
#include "Faultline/FLTContext.h"
#include "Faultline/FLTSDKLog.h"

#include "pf/DispatchQueue.h"
#include "pf/OperationQueue.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr size_t kSHA1DigestLength = 20;

// Random bytes come from the kernel (getrandom), a kilobyte at a time into a
// pool per thread: a call every few UUIDs was the slowest step of logging an
// analytics event. A forked child drops the pool it inherited, so that parent
// and child never hand out the same bytes.
constexpr size_t kRandomPoolBytes = 1024;
std::atomic<unsigned> s_forkGeneration {0};

struct RandomPool
{
    uint8_t bytes[kRandomPoolBytes];
    size_t used = kRandomPoolBytes;
    unsigned generation = 0;
};

void countFork()
{
    s_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool readKernelRandom(uint8_t *bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t count = getrandom(bytes + got, size - got, 0);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            FLTSDKLogError("Unable to read random bytes: %s", strerror(errno));
            return false;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

// From the kernel, a pool at a time: OpenSSL's generator, seeded from the
// same source, would first set itself up (a millisecond) in every
// program's start, whose first identifiers come from here.
bool refill(RandomPool &pool)
{
    pool.generation = s_forkGeneration.load(std::memory_order_relaxed);
    if (!readKernelRandom(pool.bytes, kRandomPoolBytes))
        return false;
    pool.used = 0;
    return true;
}

bool takeRandomBytes(uint8_t *out, size_t size)
{
    static const bool forkHandler = pthread_atfork(nullptr, nullptr, countFork) == 0;
    thread_local RandomPool pool;
    if (!forkHandler || size > kRandomPoolBytes)
        return readKernelRandom(out, size);
    if (pool.generation != s_forkGeneration.load(std::memory_order_relaxed)
        || kRandomPoolBytes - pool.used < size) {
        pool.used = kRandomPoolBytes;
        if (!refill(pool))
            return false;
    }
    memcpy(out, pool.bytes + pool.used, size);
    // Bytes handed out leave no copy behind.
    memset(pool.bytes + pool.used, 0, size);
    pool.used += size;
    return true;
}

} // namespace

const char *FLTDuplicateString(const char *text)
{
    if (!text)
        return nullptr;
    const size_t size = strlen(text) + 1;
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    auto *copy = static_cast<char *>(FLTAllocatorSafeAllocate(
        context ? context->allocator : nullptr, size, FLTAllocationRegionReadonly));
    if (!copy)
        return nullptr;
    memcpy(copy, text, size);
    return copy;
}

bool FLTUnlinkIfExists(const char *path)
{
    if (!path)
        return false;
    return unlink(path) == 0 || errno == ENOENT;
}

void FLTDladdr(uint64_t address, const std::function<void(const char *, const char *)> &block)
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<void *>(address), &info) == 0) {
        block(nullptr, nullptr);
        return;
    }
    block(info.dli_sname ? info.dli_sname : "unknown", info.dli_fname ? info.dli_fname : "unknown");
}

void FLTHexFromByte(uint8_t byte, char out[2])
{
    out[0] = kHexDigits[byte >> 4];
    out[1] = kHexDigits[byte & 0xf];
}

uint8_t FLTHexValueOfCharacter(char character)
{
    if (character >= '0' && character <= '9')
        return static_cast<uint8_t>(character - '0');
    if (character >= 'a' && character <= 'f')
        return static_cast<uint8_t>(character - 'a' + 10);
    if (character >= 'A' && character <= 'F')
        return static_cast<uint8_t>(character - 'A' + 10);
    return 255;
}

void FLTHexEncodeBytes(const void *bytes, size_t length, char *out)
{
    memset(out, 0, 2 * length + 1);
    const auto *in = static_cast<const uint8_t *>(bytes);
    for (size_t i = 0; i < length; ++i)
        FLTHexFromByte(in[i], out + 2 * i);
}

std::string FLTNSDataToHexString(std::string_view data)
{
    std::string hex(2 * data.size() + 1, '\0');
    FLTHexEncodeBytes(data.data(), data.size(), hex.data());
    hex.pop_back();
    return hex;
}

// GLib's digest, not OpenSSL's: the first OpenSSL digest of a process sets
// up its providers and reads its configuration (more than a millisecond),
// and the SDK's start hashes on the main thread before the first paint.
std::string FLTHashBytes(const void *bytes, size_t length)
{
    guint8 digest[kSHA1DigestLength];
    gsize digestLength = sizeof digest;
    GChecksum *checksum = g_checksum_new(G_CHECKSUM_SHA1);
    const auto *cursor = static_cast<const guchar *>(bytes);
    // Its update takes a signed length: very large inputs go in pieces.
    while (length > 0) {
        const size_t piece = std::min<size_t>(length, G_MAXSSIZE);
        g_checksum_update(checksum, cursor, static_cast<gssize>(piece));
        cursor += piece;
        length -= piece;
    }
    g_checksum_get_digest(checksum, digest, &digestLength);
    g_checksum_free(checksum);
    return FLTNSDataToHexString(
        std::string_view(reinterpret_cast<const char *>(digest), digestLength));
}

std::string FLTHashNSData(std::string_view data)
{
    return FLTHashBytes(data.data(), data.size());
}

void FLTGenerateUUID(char *text)
{
    uint8_t bytes[16] = {};
    (void)takeRandomBytes(bytes, sizeof bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char kUpper[] = "0123456789ABCDEF";
    size_t length = 0;
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[length++] = '-';
        text[length++] = kUpper[bytes[i] >> 4];
        text[length++] = kUpper[bytes[i] & 0xf];
    }
}

std::string FLTGenerateUUID()
{
    std::string text(36, '\0');
    FLTGenerateUUID(text.data());
    return text;
}

std::string FLTNormalizeUUID(std::string_view uuid)
{
    std::string normalized;
    for (char c : uuid) {
        if (c == '-')
            continue;
        normalized.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return normalized;
}

std::string FLTGenerateNormalizedUUID()
{
    return FLTNormalizeUUID(FLTGenerateUUID());
}

void FLTDispatchAfter(const std::shared_ptr<pf::DispatchQueue> &queue, double seconds,
                      std::function<void()> block)
{
    queue->after(seconds, std::move(block));
}

void FLTAddOperationAfter(const std::shared_ptr<pf::OperationQueue> &queue, double seconds,
                          std::function<void()> block)
{
    pf::DispatchQueue::global()->after(
        seconds, [queue, block = std::move(block)]() { queue->addOperation(block); });
}

std::string FLTLastPathComponent(const std::string &path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string FLTJoinPath(const std::string &directory, const std::string &name)
{
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

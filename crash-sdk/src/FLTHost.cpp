/*
 * Gathers facts about the machine and writes them into a report file as a host section and a
 * storage section. FLTHostInitialize stores the page size and documents path in the context it is
 * given. FLTHostRecordStorage later takes that path from the global context, and without it writes
 * an empty hash.
 */
#include "Faultline/FLTHost.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTUtilities.h"

#include "pf/HostInfo.h"
#include "pf/StandardPaths.h"
#include "pf/SystemControl.h"

#include <cstring>
#include <sys/statfs.h>

namespace {

constexpr size_t kSysctlBufferSize = 128;

} // namespace

// A missing or non-positive value falls back to 4096; casting -1 to unsigned, for example, would
// give an enormous page size.
uint64_t FLTHostGetPageSize()
{
    const std::optional<long long> size = pf::SystemControl().integerValue("hw.pagesize");
    if (!size || *size <= 0) {
        FLTSDKLogWarn("sysctlbyname failed while trying to get hw.pagesize");
        return 4096;
    }
    return static_cast<uint64_t>(*size);
}

uint32_t FLTHostGetOSVersionNumber()
{
    return 0;
}

void FLTHostInitialize(FLTContext *context)
{
    if (!context)
        return;
    context->host.pageSize = FLTHostGetPageSize();
    const std::string documents = pf::paths::documentsDirectory();
    // The context needs its own copy, because the local string is destroyed on return.
    context->host.documentsPath = FLTDuplicateString(documents.c_str());
}

// Writes "(failed)" when the value cannot be read. Longer values are cut to leave room for the
// terminator: of 200 bytes, 127 are kept and the zero goes at index 127.
void FLTHostRecordSysctlString(FLTFile *file, const char *key, const char *name)
{
    char buffer[kSysctlBufferSize] = "(failed)";
    if (const std::optional<std::string> value = pf::SystemControl().textValue(name)) {
        const size_t length = std::min(value->size(), kSysctlBufferSize - 1);
        memcpy(buffer, value->data(), length);
        buffer[length] = '\0';
    }
    FLTFileWriteHashEntryString(file, key, buffer);
}

// FLTInternalReport looks up "os_display_version" and "os_build_version" by these exact names in
// the second metadata line, so the keys and the section's place must stay in step with it.
bool FLTHostRecordInfo(FLTFile *file)
{
    const pf::HostInfo &host = pf::HostInfo::current();
    const pf::HostInfo::Version version = host.operatingSystemVersion();
    const std::string displayVersion = std::to_string(version.major) + "."
        + std::to_string(version.minor) + "." + std::to_string(version.patch);
    const std::optional<std::string> build = pf::SystemControl().textValue("kern.osversion");

    FLTFileWriteSectionStart(file, FLTSectionHost);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "model", host.hardwareModel().c_str());
    FLTHostRecordSysctlString(file, "machine", "hw.machine");
    FLTHostRecordSysctlString(file, "cpu", "machdep.cpu.brand_string");
    FLTFileWriteHashEntryNSString(file, "os_build_version", build);
    FLTFileWriteHashEntryString(file, "os_display_version", displayVersion.c_str());
    FLTFileWriteHashEntryString(file, "platform", "mac");
    FLTFileWriteHashEntryString(file, "locale", pf::HostInfo::localeIdentifier().c_str());
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
    return true;
}

void FLTHostRecordStorage(FLTFile *file)
{
    FLTFileWriteSectionStart(file, FLTSectionStorage);
    FLTFileWriteHashStart(file);
    // The acquire load makes what was written to the context before a release store of the pointer
    // visible here.
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    struct statfs volume;
    if (context && context->host.documentsPath && context->host.documentsPath[0]
        && statfs(context->host.documentsPath, &volume) == 0) {
        // Widened first so that the products are computed in 64 bits: 4096-byte blocks with
        // 2,000,000 available give 8,192,000,000 bytes, too many for 32. f_bavail counts the
        // blocks open to unprivileged users.
        const uint64_t blockSize = static_cast<uint64_t>(volume.f_bsize);
        FLTFileWriteHashEntryUint64(file, "free", blockSize * volume.f_bavail);
        FLTFileWriteHashEntryUint64(file, "total", blockSize * volume.f_blocks);
    }
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

#include "Faultline/FLTContext.h"

#include "Faultline/FLTAllocator.h"
#include "Faultline/FLTHost.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUtilities.h"

#include "pf/DispatchQueue.h"
#include "pf/Log.h"

#include <cerrno>
#include <cstring>
#include <vector>

FLTContext *fltContext = nullptr;

namespace {

// Sized for everything the crash context keeps: the two signal-handling
// stacks, the writable block with the image table, and the record paths.
constexpr size_t kWritableRegionSize = 544872;
constexpr size_t kReadonlyRegionSize = 17064;

} // namespace

bool FLTContextIsInitialized()
{
    return FLTContextGetIfInitialized() != nullptr;
}

const char *FLTContextCopyPath(FLTAllocator *allocator, const char *directory, const char *fileName)
{
    const size_t directoryLength = strlen(directory);
    const size_t nameLength = strlen(fileName);
    const bool needsSlash = directoryLength == 0 || directory[directoryLength - 1] != '/';
    const size_t size = directoryLength + (needsSlash ? 1 : 0) + nameLength + 1;
    auto *path = static_cast<char *>(
        FLTAllocatorSafeAllocate(allocator, size, FLTAllocationRegionReadonly));
    if (!path)
        return nullptr;
    memcpy(path, directory, directoryLength);
    size_t at = directoryLength;
    if (needsSlash)
        path[at++] = '/';
    memcpy(path + at, fileName, nameLength + 1);
    return path;
}

FLTContext *FLTContextCreateFoundation(const char *reportPath)
{
    if (reinterpret_cast<uintptr_t>(reportPath) < 4096)
        return nullptr;
    FLTReadMemoryInit();
    FLTAllocator *allocator = FLTAllocatorCreate(kWritableRegionSize, kReadonlyRegionSize);
    auto *context = static_cast<FLTContext *>(
        FLTAllocatorSafeAllocate(allocator, sizeof(FLTContext), FLTAllocationRegionReadonly));
    memset(context, 0, sizeof *context);
    context->allocator = allocator;
    auto *writable = static_cast<FLTWritableContext *>(FLTAllocatorSafeAllocate(
        allocator, sizeof(FLTWritableContext), FLTAllocationRegionWritable));
    memset(writable, 0, sizeof *writable);
    writable->sdkLogFd = -1;
    writable->minimumLogLevel = 1;
    writable->binaryImagesFd = -1;
    context->writable = writable;
    __atomic_store_n(&context->initialized, 0, __ATOMIC_SEQ_CST);

    context->sdkLogPath = FLTContextCopyPath(allocator, reportPath, FLTSDKLogFile);
    context->binaryImagesPath = FLTContextCopyPath(allocator, reportPath, FLTBinaryImagesFile);
    if (!FLTUnlinkIfExists(context->sdkLogPath))
        pf::log::warning("Faultline:Crash", "Unable to write initialize SDK write paths %s",
                         strerror(errno));
    // The queues live as long as the process, like the context.
    static auto *queues = new std::vector<std::shared_ptr<pf::DispatchQueue>>;
    queues->push_back(pf::DispatchQueue::create("com.trellis.faultline.mac.binary-images"));
    context->binaryImagesQueue = queues->back().get();

    __atomic_store_n(&fltContext, context, __ATOMIC_SEQ_CST);
    FLTHostInitialize(context);
    return context;
}

void FLTContextMarkInitialized(FLTContext *context)
{
    if (context)
        __atomic_store_n(&context->initialized, 1, __ATOMIC_SEQ_CST);
}

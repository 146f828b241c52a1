/*
 * Tracks which ELF images are loaded, so that a crash address can be matched to its image. A
 * rescan each second compares the loader's list with the previous one and sends each difference
 * two ways: at once into a fixed table of slots, and through a queue into a log file. The
 * crash-time functions read that table with atomics and can add an image the rescans have not seen
 * yet. FLTBinaryImageInit must run first, as it resets the table and the log and starts the timer.
 */
#include "Faultline/FLTBinaryImage.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUtilities.h"
#include "Trellis/FLTElf.h"

#include "pf/DispatchQueue.h"
#include "pf/Log.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// An image loaded and unloaded again between two rescans leaves no record, since only the two
// lists are compared.
constexpr double kRescanIntervalSeconds = 1.0;
// Room for a load or unload record with a path of ordinary length.
constexpr size_t kRecordLineBufferSize = 1024;
// Images a crash record may add beyond the tracked ones (loaded since the
// last rescan), at most.
constexpr uint32_t kCrashTimeImageLimit = 16;
// Sizes an array on the stack at crash time: 64 headers of 56 bytes take 3584 bytes on a 64-bit
// system. An object with more headers is refused.
constexpr uint16_t kMaximumProgramHeaders = 64;
// Counts only images that a crash record added itself; init sets it back to 0.
uint32_t g_crashTimeImages = 0;

// What one rescan leaves for the next. The list in known is the baseline for the comparison, while
// adds and subs are the loader's own counters from the last scan and mean something only once
// scanned is true.
struct Tracker
{
    std::mutex mutex; // serialises rescans
    std::vector<FLTBinaryImageDetails> known;
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool scanned = false;
    std::string mainExecutablePath;
    int generation = 0; // bumped on start and stop; a timer of an old one ends
};

Tracker &tracker()
{
    static Tracker *instance = new Tracker; // lives as long as the process
    return *instance;
}

pf::DispatchQueue *imagesQueue()
{
    // Null until a context with a queue exists; callers then skip the log work.
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    return context ? context->binaryImagesQueue : nullptr;
}

void readBuildId(const dl_phdr_info *info, const ElfW(Phdr) & note, char *out)
{
    // Two characters for each byte of the ID plus the terminator: a 20-byte ID takes 41.
    static_assert(FLTBinaryImageUUIDSize >= 2 * FLTElfMaximumBuildIDSize + 1);
    bool found = false;
    FLTElfEnumerateNotesInRange(reinterpret_cast<const void *>(info->dlpi_addr + note.p_vaddr),
                                note.p_memsz, note.p_align, [&](const FLTElfNote &entry) {
                                    // The enumeration can't be stopped from here, so the flag
                                    // keeps a later note from overwriting the first ID found.
                                    if (!found)
                                        found = FLTElfCopyBuildID(entry, out);
                                });
}

bool sameImage(const FLTBinaryImageDetails &a, const FLTBinaryImageDetails &b)
{
    // The base alone isn't enough: between two rescans one library can be unloaded and another
    // mapped at the same address. Comparing the ID and path too makes that one unload and one
    // load.
    return a.base == b.base && strcmp(a.uuid, b.uuid) == 0 && a.path == b.path;
}

struct ScanState
{
    Tracker *tracker;
    std::vector<FLTBinaryImageDetails> images;
    bool unchanged = false;
    bool first = true;
};

int collectImage(dl_phdr_info *info, size_t size, void *data)
{
    auto *scan = static_cast<ScanState *>(data);
    // The counters describe the whole process, so the first callback is enough to decide whether
    // the walk is worth going on with.
    if (scan->first) {
        scan->first = false;
        Tracker &t = *scan->tracker;
        // The loader passes the size of its own structure. If that is too short to hold the
        // counters, they aren't read and the full scan goes ahead.
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
            // Equal counters mean nothing was loaded or unloaded since the last scan. Both are
            // needed: one load and one unload leave the number of images the same but raise each
            // counter by one. Returning 1 ends the walk.
            if (t.scanned && t.adds == info->dlpi_adds && t.subs == info->dlpi_subs) {
                scan->unchanged = true;
                return 1;
            }
            t.adds = info->dlpi_adds;
            t.subs = info->dlpi_subs;
        }
    }
    FLTBinaryImageDetails details;
    FLTBinaryImageFillInImageDetails(info, &details);
    // Size 0 marks an image without a usable layout; it is neither tracked nor logged.
    if (details.size > 0)
        scan->images.push_back(std::move(details));
    return 0;
}

void scheduleRescan(int generation)
{
    pf::DispatchQueue *queue = imagesQueue();
    if (!queue)
        return;
    // A one-shot timer that sets itself again after each rescan, so rescans from one timer never
    // overlap, however long one takes.
    queue->after(kRescanIntervalSeconds, [generation]() {
        {
            // The inner block releases the mutex before the rescan, which locks the same one;
            // holding it here would deadlock.
            std::lock_guard lock(tracker().mutex);
            if (tracker().generation != generation)
                return;
        }
        FLTBinaryImageRescan();
        scheduleRescan(generation);
    });
}

// Everything but the path: reads the loaded image only, allocates nothing.
void fillInLayout(const dl_phdr_info *info, FLTBinaryImageDetails *details)
{
    uint64_t lowest = UINT64_MAX;
    uint64_t executableEnd = 0;
    uint64_t headerAddress = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        // Header addresses are relative to the load bias: a bias of 0x7f0000000000 and a p_vaddr
        // of 0x1000 give 0x7f0000001000.
        const uint64_t start = info->dlpi_addr + segment.p_vaddr;
        switch (segment.p_type) {
        case PT_LOAD:
            if (start < lowest)
                lowest = start;
            // The segment that maps file offset 0 begins with the ELF header, which is read
            // further down for the architecture.
            if (segment.p_offset == 0)
                headerAddress = start;
            // The image ends with its last executable segment, not its last segment. With segments
            // at 0x0, an executable one at 0x1000 of 0x2500 bytes and data at 0x4000, the size is
            // 0x3500 and the data lies outside.
            if ((segment.p_flags & PF_X) && start + segment.p_memsz > executableEnd)
                executableEnd = start + segment.p_memsz;
            break;
        case PT_GNU_EH_FRAME:
            details->ehFrameHeader = start;
            break;
        case PT_NOTE:
            // An image may have several note segments; once one has given an ID the rest are
            // passed over.
            if (details->uuid[0] == '\0')
                readBuildId(info, segment, details->uuid);
            break;
        default:
            break;
        }
    }
    // Without a loaded segment or executable code, base and size are left as they were. Callers
    // pass fresh details and take size 0 as "not usable".
    if (lowest == UINT64_MAX || executableEnd <= lowest)
        return;
    details->base = lowest;
    details->size = executableEnd - lowest;
    if (headerAddress != 0) {
        const auto *header = reinterpret_cast<const ElfW(Ehdr) *>(headerAddress);
        if (memcmp(header->e_ident, ELFMAG, SELFMAG) == 0)
            details->architecture = FLTElfArchitectureName(header->e_machine,
                                                           header->e_ident[EI_CLASS] == ELFCLASS64);
    }
}

// Added means that the caller's own slot is live, Present that another slot holds the image, and
// Full that no slot was free.
enum class SlotStore { Added, Present, Full };

// The first live slot of that base other than `skip`, or the table's size.
size_t liveSlotWithBase(FLTWritableContext &writable, uint64_t base, size_t skip)
{
    // Passing the table's size as skip leaves no slot out. A slot with a base but size 0 is either
    // still being filled or already given up, and is passed over.
    for (size_t index = 0; index < FLTBinaryImageSlotCount; ++index) {
        const FLTBinaryImageSlot &slot = writable.images[index];
        const uint64_t seen = __atomic_load_n(&slot.base, __ATOMIC_SEQ_CST);
        if (seen == 0)
            break;
        if (index != skip && seen == base && __atomic_load_n(&slot.size, __ATOMIC_SEQ_CST) != 0)
            return index;
    }
    return FLTBinaryImageSlotCount;
}

// Two stores of one image may meet (a rescan already under way when a
// crash record adds the image): each publishes its slot and then looks for
// other live ones, and whichever of two it sees lies higher is given back.
// Each looks only once its own slot is published, so of two at once at
// least one sees the other; the lowest slot stays. Nobody waits for the
// other store: its thread may be one that the crash record holds.
SlotStore keepLowestSlot(FLTWritableContext &writable, size_t own, uint64_t base)
{
    // Each round either ends or retires one other slot. Own slot 5 with a live slot 3: slot 5 is
    // given back. Own slot 3 with a live slot 5: slot 5 is retired and the search runs again, in
    // case there is a third.
    for (size_t other = liveSlotWithBase(writable, base, own); other < FLTBinaryImageSlotCount;
         other = liveSlotWithBase(writable, base, own)) {
        // Given back as an unload leaves a slot: its base stays (the first
        // free slot ends the table), its size goes to 0.
        if (other < own) {
            __atomic_store_n(&writable.images[own].size, 0, __ATOMIC_SEQ_CST);
            return SlotStore::Present;
        }
        __atomic_store_n(&writable.images[other].size, 0, __ATOMIC_SEQ_CST);
    }
    return SlotStore::Added;
}

// A live slot for the image, claimed unless one of its base is live already
// (stored at crash time, before the rescan saw the image).
SlotStore storeSlot(FLTWritableContext &writable, const FLTBinaryImageDetails &details)
{
    if (liveSlotWithBase(writable, details.base, FLTBinaryImageSlotCount) < FLTBinaryImageSlotCount)
        return SlotStore::Present;
    for (size_t index = 0; index < FLTBinaryImageSlotCount; ++index) {
        FLTBinaryImageSlot &slot = writable.images[index];
        uint64_t expected = 0;
        // Claims the slot by swapping its base from 0, so two threads can't take the same one. The
        // strong form of the exchange matters: a spurious failure would skip a free slot, and
        // readers stop at the first free one.
        if (!__atomic_compare_exchange_n(&slot.base, &expected, details.base, false,
                                         __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            continue;
        slot.ehFrameHeader = details.ehFrameHeader;
        slot.compactUnwind = details.compactUnwind;
        slot.crashInfo = details.crashInfo;
        // The size is stored last because it publishes the slot: readers ignore size 0, so they
        // don't see the fields above half written.
        __atomic_store_n(&slot.size, details.size, __ATOMIC_SEQ_CST);
        return keepLowestSlot(writable, index, details.base);
    }
    // A slot isn't reused after an unload, so the table is used up by the number of loads since
    // init, not by the number of images live at once.
    return SlotStore::Full;
}

// Only the live slot of that base: an earlier unload at the same base left
// a slot with size 0 behind.
bool clearSlot(FLTWritableContext &writable, uint64_t base)
{
    for (FLTBinaryImageSlot &slot : writable.images) {
        if (__atomic_load_n(&slot.base, __ATOMIC_ACQUIRE) != base
            || __atomic_load_n(&slot.size, __ATOMIC_ACQUIRE) == 0)
            continue;
        // The base is exchanged for itself, so the slot keeps its place. A base of 0 here would
        // make searches stop early and lose the slots behind it.
        uint64_t expected = base;
        if (!__atomic_compare_exchange_n(&slot.base, &expected, base, false, __ATOMIC_SEQ_CST,
                                         __ATOMIC_SEQ_CST)) {
            FLTSDKLogWarn("Error: Failed to swap during image unload");
            return false;
        }
        __atomic_store_n(&slot.size, 0, __ATOMIC_RELEASE);
        slot.ehFrameHeader = 0;
        slot.compactUnwind = 0;
        slot.crashInfo = 0;
        return true;
    }
    return false;
}

// The one writer of "load" and "unload" lines.
void writeRecord(FLTFile *file, bool added, const char *path, const FLTBinaryImageDetails &details)
{
    // The path is passed apart from the details because at crash time details.path is empty and
    // the loader's own string is used.
    FLTFileWriteSectionStart(file, added ? FLTSectionLoad : FLTSectionUnload);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "path", path);
    FLTBinaryImageRecordDetails(file, details);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

// The program headers of a loaded object, copied (with safe reads) from
// its ELF header at the start of its mapping into `headers`.
bool copyProgramHeaders(uint64_t mapStart, ElfW(Phdr) * headers, dl_phdr_info *info)
{
    ElfW(Ehdr) header;
    // The order of the tests matters: the header must be read before its fields are checked, and
    // the count must be within the limit before the last read, or that read could run past the
    // caller's array. An entry size other than this build's own is refused, since the array
    // couldn't be indexed.
    if (!FLTReadMemory(mapStart, &header, sizeof header)
        || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr))
        || header.e_phnum == 0 || header.e_phnum > kMaximumProgramHeaders
        || !FLTReadMemory(mapStart + header.e_phoff, headers, header.e_phnum * sizeof *headers))
        return false;
    // Points into the caller's array, which must live as long as info is used.
    info->dlpi_phdr = headers;
    info->dlpi_phnum = header.e_phnum;
    return true;
}

// Appends a "load" line for an image found at crash time.
void appendCrashTimeRecord(const FLTContext &context, const char *path,
                           const FLTBinaryImageDetails &details)
{
    char line[kRecordLineBufferSize];
    FLTFile file;
    if (!FLTFileInitWithPath(&file, context.binaryImagesPath, false))
        return;
    FLTFileUseLineBuffer(&file, line, sizeof line);
    writeRecord(&file, true, path, details);
    FLTFileClose(&file);
}

} // namespace

void FLTBinaryImageFillInImageDetails(const dl_phdr_info *info, FLTBinaryImageDetails *details)
{
    fillInLayout(info, details);
    if (details->size == 0)
        return;
    // The loader reports the main program with an empty name, so the path that init read is used
    // for it.
    const char *name = info->dlpi_name;
    if (name && name[0])
        details->path = name;
    else
        details->path = tracker().mainExecutablePath;
}

void FLTBinaryImageRecordDetails(FLTFile *file, const FLTBinaryImageDetails &details)
{
    // An image without a build ID passes null, not an empty string.
    FLTFileWriteHashEntryString(file, "uuid", details.uuid[0] ? details.uuid : nullptr);
    FLTFileWriteHashEntryUint64(file, "base", details.base);
    FLTFileWriteHashEntryUint64(file, "size", details.size);
}

void FLTBinaryImageStoreNode(bool added, const FLTBinaryImageDetails &details)
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    FLTWritableContext *writable = context ? context->writable : nullptr;
    if (!writable) {
        FLTSDKLogWarn("Error: Writable context is NULL");
    } else {
        // The table is updated at once on the calling thread, so a crash right afterwards already
        // finds the change. Present counts as success, since the image has a live slot.
        const bool stored = added ? storeSlot(*writable, details) != SlotStore::Full
                                  : clearSlot(*writable, details.base);
        if (!stored)
            FLTSDKLogWarn("Error: Unable to track a %s node %p", added ? "loaded" : "unloaded",
                          reinterpret_cast<void *>(details.base));
    }
    // The file is written later on the queue, from a copy of the details. This happens even if the
    // table was full, so the log can name images that the table lacks.
    if (pf::DispatchQueue *queue = imagesQueue())
        queue->async([added, details]() { FLTBinaryImageRecordSlice(added, details); });
}

bool FLTBinaryImageOpenIfNeeded(FLTFile *file)
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !context->writable)
        return false;
    // On success the caller owns the open file and must close it.
    if (!FLTFileInitWithPath(file, context->binaryImagesPath, false)) {
        FLTSDKLogWarn("Error: unable to open binary image log file");
        return false;
    }
    return true;
}

void FLTBinaryImageRecordSlice(bool added, const FLTBinaryImageDetails &details)
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    // Each record goes out whole in one write (or a few for a long path),
    // not a write per token: a start records every loaded library.
    char line[kRecordLineBufferSize];
    FLTFile file;
    bool openedHere = false;
    if (context && context->writable && context->writable->binaryImagesFd >= 0) {
        // Borrowed from init, which opens and closes it, so it must not be closed here. Outside
        // that time the value is -1 and each record opens the file for itself.
        file.fd = context->writable->binaryImagesFd;
    } else {
        openedHere = FLTBinaryImageOpenIfNeeded(&file);
        if (!openedHere) {
            FLTSDKLogWarn("Error: file is invalid");
            return;
        }
    }
    FLTFileUseLineBuffer(&file, line, sizeof line);
    writeRecord(&file, added, details.path.c_str(), details);
    if (openedHere)
        FLTFileClose(&file);
}

void FLTBinaryImageRescan()
{
    // A crash being recorded needs the table as it is, and the process's
    // last moments no new work.
    if (FLTContextHasCrashed())
        return;
    Tracker &t = tracker();
    // Held for the whole rescan: collectImage updates the counters, and the known list must not
    // change between the comparison and its replacement.
    std::lock_guard lock(t.mutex);
    ScanState scan {&t, {}};
    dl_iterate_phdr(collectImage, &scan);
    if (scan.unchanged)
        return;
    t.scanned = true;
    // Unloads go before loads. If a new image took over an old one's base, storing it first would
    // find the old slot live and report it as present, and the unload would then clear that slot,
    // leaving the new image untracked.
    for (const FLTBinaryImageDetails &old : t.known) {
        bool present = false;
        for (const FLTBinaryImageDetails &now : scan.images)
            present = present || sameImage(old, now);
        if (!present)
            FLTBinaryImageStoreNode(false, old);
    }
    // After init the known list is empty, so the first rescan records each image as loaded.
    for (const FLTBinaryImageDetails &now : scan.images) {
        bool present = false;
        for (const FLTBinaryImageDetails &old : t.known)
            present = present || sameImage(old, now);
        if (!present)
            FLTBinaryImageStoreNode(true, now);
    }
    // Replaced only after both loops, which still need the old list.
    t.known = std::move(scan.images);
}

void FLTBinaryImageInit()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !context->writable || !context->binaryImagesQueue)
        return;
    Tracker &t = tracker();
    int generation;
    {
        // A block of its own, because the rescan below locks the same mutex.
        std::lock_guard lock(t.mutex);
        char path[PATH_MAX];
        // readlink adds no terminator, so the string is built from the returned length. On failure
        // the path is left empty.
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        t.mainExecutablePath = length > 0 ? std::string(path, static_cast<size_t>(length)) : "";
        // Both resets are needed: with the list empty but scanned still true, unchanged loader
        // counters would end the next scan early and the table would stay empty.
        t.known.clear();
        t.scanned = false;
        // A timer left from an earlier start carries the old number and ends itself when it fires.
        generation = ++t.generation;
    }
    // Base 0 marks a free slot, so zeroing makes the whole table free. This must come before the
    // rescan fills it.
    memset(context->writable->images, 0, sizeof context->writable->images);
    __atomic_store_n(&g_crashTimeImages, 0, __ATOMIC_RELEASE);
    context->writable->binaryImagesFd = -1;

    pf::DispatchQueue *queue = context->binaryImagesQueue;
    // Three steps rely on the queue running its blocks in order: this one opens a new file, the
    // rescan below queues its records, and the last block closes the file. All the first records
    // thus share one descriptor instead of opening the file once per library.
    queue->async([context]() {
        if (!FLTUnlinkIfExists(context->binaryImagesPath))
            FLTSDKLogWarn("Unable to reset the binary image log file %s", strerror(errno));
        FLTFile file;
        if (FLTFileInitWithPath(&file, context->binaryImagesPath, false))
            context->writable->binaryImagesFd = file.fd;
        else
            FLTSDKLogWarn("Error: Unable to open the binary image log file during init");
    });
    // Runs on the calling thread, so the table is filled before init returns, though the records
    // may still be waiting on the queue.
    FLTBinaryImageRescan();
    queue->async([context]() {
        if (context->writable->binaryImagesFd >= 0)
            close(context->writable->binaryImagesFd);
        // Set back to -1 so that later records don't write to a closed descriptor, whose number
        // may by then belong to another file.
        context->writable->binaryImagesFd = -1;
    });
    scheduleRescan(generation);
}

void FLTBinaryImageStopTracking()
{
    std::lock_guard lock(tracker().mutex);
    // The pending timer isn't cancelled; it sees the new number when it fires and doesn't set
    // itself again. The table and the log stay as they are.
    ++tracker().generation;
}

void FLTBinaryImageWaitForRecords()
{
    // The empty block runs after the records queued before it. Called from the queue itself, this
    // would wait for its own block forever.
    if (pf::DispatchQueue *queue = imagesQueue())
        queue->sync([]() {});
}

bool FLTBinaryImageSafeFindImageForAddress(uint64_t address, FLTBinaryImageSlot *out)
{
    // Also refuses a result pointer in the first page, such as null or a small offset from it.
    if (address == 0 || reinterpret_cast<uintptr_t>(out) < 4096)
        return false;
    FLTContext *context = FLTContextGetIfInitialized();
    if (!context || !context->writable)
        return false;
    for (const FLTBinaryImageSlot &slot : context->writable->images) {
        const uint64_t base = __atomic_load_n(&slot.base, __ATOMIC_ACQUIRE);
        // Slots are claimed in order and never free again (one given back
        // keeps its base, with size 0): the first free one ends the used
        // part of the table.
        if (base == 0)
            break;
        const uint64_t size = __atomic_load_n(&slot.size, __ATOMIC_ACQUIRE);
        // Subtracting instead of adding base and size can't overflow. With base 0x1000 and size
        // 0x500, address 0x14ff is inside, as 0x4ff is below 0x500, and 0x1500 is outside.
        if (size == 0 || address < base || address - base >= size)
            continue;
        // Copied into the caller's slot, so a later unload doesn't change the result.
        out->base = base;
        out->size = size;
        out->ehFrameHeader = slot.ehFrameHeader;
        out->compactUnwind = slot.compactUnwind;
        out->crashInfo = slot.crashInfo;
        return true;
    }
    return false;
}

bool FLTBinaryImageSafeAddImageForAddress(uint64_t address)
{
    FLTBinaryImageSlot slot;
    // Only an address that no live slot covers goes on to the loader lookup.
    if (FLTBinaryImageSafeFindImageForAddress(address, &slot))
        return true;
    FLTContext *context = FLTContextGetIfInitialized();
    if (!context || !context->writable
        || __atomic_load_n(&g_crashTimeImages, __ATOMIC_ACQUIRE) >= kCrashTimeImageLimit)
        return false;
    dl_find_object found;
    // Unlike dl_iterate_phdr, this lookup takes no loader lock, which a thread stopped by the
    // crash might be holding.
    if (_dl_find_object(reinterpret_cast<void *>(address), &found) != 0 || !found.dlfo_link_map)
        return false;
    ElfW(Phdr) headers[kMaximumProgramHeaders];
    dl_phdr_info info {};
    info.dlpi_addr = found.dlfo_link_map->l_addr;
    info.dlpi_name = found.dlfo_link_map->l_name;
    if (!copyProgramHeaders(reinterpret_cast<uint64_t>(found.dlfo_map_start), headers, &info))
        return false;
    // The path stays empty (no heap): the loader's name is written instead.
    FLTBinaryImageDetails details;
    fillInLayout(&info, &details);
    // An object can be found and still be refused: the size ends with the last executable segment,
    // so an address in the data behind it isn't covered.
    if (details.size == 0 || address < details.base || address - details.base >= details.size)
        return false;
    // Present: a rescan under way stored it meanwhile and records it.
    const SlotStore stored = storeSlot(*context->writable, details);
    if (stored != SlotStore::Added)
        return stored == SlotStore::Present;
    // Only images stored here count towards the limit, not those that a rescan stored meanwhile.
    __atomic_add_fetch(&g_crashTimeImages, 1, __ATOMIC_ACQ_REL);
    FLTSDKLogWarn("Image at %p loaded since the last rescan",
                  reinterpret_cast<void *>(details.base));
    // Written directly by this thread, not through the queue, which may no longer run during a
    // crash.
    appendCrashTimeRecord(*context, info.dlpi_name, details);
    return true;
}

bool FLTBinaryImageSafeFindImageForUnwind(uint64_t address, FLTBinaryImageSlot *out,
                                          uint64_t *mapStart, uint64_t *mapEnd)
{
    if (!FLTBinaryImageSafeFindImageForAddress(address, out))
        return false;
    dl_find_object found;
    if (_dl_find_object(reinterpret_cast<void *>(address), &found) != 0)
        return false;
    // Checks that the slot still describes what is mapped there. If another library took the
    // address since the last rescan, its unwind header lies elsewhere and the lookup fails. By
    // then out is already filled in, so callers must go by the return value.
    if (reinterpret_cast<uint64_t>(found.dlfo_eh_frame) != out->ehFrameHeader)
        return false;
    *mapStart = reinterpret_cast<uint64_t>(found.dlfo_map_start);
    *mapEnd = reinterpret_cast<uint64_t>(found.dlfo_map_end);
    return true;
}

bool FLTBinaryImageHasCompactUnwindInfo(const FLTBinaryImageSlot *slot)
{
    // Values within the first page, 0 included, count as no unwind info.
    return slot && slot->compactUnwind >= 4096;
}

bool FLTBinaryImageFindImageForUUID(const char *uuid, FLTBinaryImageDetails *out)
{
    if (!uuid || !out) {
        FLTSDKLogWarn("null input");
        return false;
    }
    // The loader takes a plain function pointer, so the lambda can't capture anything and its
    // input and result travel through this struct.
    struct Search
    {
        const char *uuid;
        FLTBinaryImageDetails *out;
        bool found = false;
    } search {uuid, out};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            auto *s = static_cast<Search *>(data);
            // Fresh for each image: a build ID is read only into an empty uuid, so reused details
            // would keep the ID of the image before.
            FLTBinaryImageDetails details;
            FLTBinaryImageFillInImageDetails(info, &details);
            // Images without an ID are skipped, so an empty search text matches nothing. If two
            // images share an ID, the first in the loader's order wins.
            if (details.uuid[0] == '\0' || strcmp(details.uuid, s->uuid) != 0)
                return 0;
            *s->out = details;
            s->found = true;
            return 1;
        },
        &search);
    return search.found;
}

bool FLTBinaryImageRecordMainExecutable(FLTFile *file)
{
    FLTBinaryImageDetails details;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            FLTBinaryImageFillInImageDetails(info, static_cast<FLTBinaryImageDetails *>(data));
            return 1; // the program comes first
        },
        &details);
    // Before init the tracker has no path, so the link is read here and the record can name the
    // program even then.
    if (tracker().mainExecutablePath.empty()) {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
        if (length > 0)
            details.path.assign(path, static_cast<size_t>(length));
    }
    FLTFileWriteSectionStart(file, FLTSectionExecutable);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "architecture", details.architecture);
    FLTBinaryImageRecordDetails(file, details);
    FLTFileWriteHashEntryBoolean(file, "encrypted", details.encrypted);
    FLTFileWriteHashEntryString(file, "minimum_sdk_version", "0.0.0");
    FLTFileWriteHashEntryString(file, "built_sdk_version", "0.0.0");
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
    return true;
}

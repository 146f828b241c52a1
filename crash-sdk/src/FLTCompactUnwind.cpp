/*
 * Finds how to step out of the function that contains a given pc by reading a compact unwind table
 * in memory, then applies that step to a register context. FLTCompactUnwindInit must succeed
 * first, because the lookups add table offsets to the addresses it stores. A lookup narrows from
 * the first-level index to a compressed second-level page and yields a 32-bit encoding with the
 * function's bounds. The encoding's mode then selects a frame pointer record, a frameless stack
 * size or a DWARF record as the way to compute the caller's registers.
 */
#include "Faultline/FLTCompactUnwind.h"

#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUnwind.h"

#include <cstring>

namespace {

// Values of the first 32-bit word of a second-level page. FLTCompactUnwindLookup decodes the
// compressed kind; a regular page is logged and counts as not found.
constexpr uint32_t kPageRegular = 2;
constexpr uint32_t kPageCompressed = 3;

// Table bytes: read in place inside the image's mapped range (the loader
// confirmed it), with the safe read elsewhere.
template<typename T>
bool readTable(const FLTCompactUnwindContext *reader, uint64_t address, T *out)
{
    // The size test subtracts from tablesEnd instead of adding to address, so a value near the top
    // of the address space cannot wrap past the check. The two comparisons before it guarantee
    // that the subtraction itself does not go below zero.
    if (address >= reader->tablesStart && address < reader->tablesEnd
        && sizeof(T) <= reader->tablesEnd - address) {
        // memcpy also copes with a table address that is not aligned for T, where a plain
        // dereference would be undefined.
        memcpy(out, reinterpret_cast<const void *>(address), sizeof(T));
        return true;
    }
    return FLTReadMemory(address, out, sizeof(T));
}

// Read straight over the start of a page, so the order and widths of the fields must match the
// table bytes: 4 + 4 * 2 = 12 bytes without padding. The two page offsets count from the page's
// own start, not from unwindInfo.
struct CompressedPageHeader
{
    uint32_t kind;
    uint16_t entryPageOffset;
    uint16_t entryCount;
    uint16_t encodingsPageOffset;
    uint16_t encodingsCount;
};

// Needs the first-level fields of reader to be filled in for this same pc. It writes to result
// just before it returns true, so a failure leaves the caller's value alone.
bool lookupSecondLevelCompressed(const FLTCompactUnwindContext *reader, uint64_t pc,
                                 FLTCompactUnwindResult *result)
{
    const uint64_t page = reader->unwindInfo + reader->secondLevelPageOffset;
    CompressedPageHeader header;
    if (!readTable(reader, page, &header))
        return false;
    // Entry offsets in the page are relative to the first function the page covers, so this base
    // is what the 24-bit offsets are added to. The check below keeps pc - base from wrapping.
    const uint64_t base = reader->loadAddress + reader->firstLevelFunctionOffset;
    if (pc < base) {
        FLTSDKLogWarn("Error: PC is invalid");
        FLTSDKLogInfo("Unable to find PC in second level");
        return false;
    }
    const uint64_t target = pc - base;
    const uint64_t entries = page + header.entryPageOffset;
    uint32_t count = header.entryCount;
    // An empty page has to be refused here, because the search below starts from entry 0 and would
    // read it without comparing it.
    if (count == 0 || target > 0xffffffffULL) {
        FLTSDKLogInfo("Unable to find PC in second level");
        return false;
    }
    // Binary search: the greatest entry whose offset is not above the target.
    uint32_t low = 0, high = count;
    // Keeps the answer in the half-open range [low, high). With offsets 0, 0x40 and 0x90 and
    // target 0x50, middle 1 moves low to 1, middle 2 moves high to 2, and the loop ends with low =
    // 1. It relies on the entries being sorted by offset.
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        uint32_t entry;
        if (!readTable(reader, entries + 4ULL * middle, &entry))
            return false;
        // The low 24 bits of an entry are the function offset and the high 8 bits are an encoding
        // index, so the index must be masked off before comparing.
        if ((entry & 0x00ffffff) <= target)
            low = middle;
        else
            high = middle;
    }
    uint32_t entry;
    if (!readTable(reader, entries + 4ULL * low, &entry))
        return false;
    const uint64_t start = base + (entry & 0x00ffffff);
    uint64_t end;
    // A function ends where the next entry begins. The last entry of a page has no successor, so
    // its end comes from the next first-level entry instead.
    if (low + 1 < count) {
        uint32_t next;
        if (!readTable(reader, entries + 4ULL * (low + 1), &next))
            return false;
        end = reader->loadAddress
            + static_cast<uint32_t>(reader->firstLevelFunctionOffset + (next & 0x00ffffff));
    } else {
        end = reader->loadAddress + reader->firstLevelNextFunctionOffset;
    }
    // The search never compares entry 0, so a target below the first offset also ends with low =
    // 0. This check rejects that case, as well as a pc at or beyond the computed end.
    if (pc < start || pc >= end) {
        FLTSDKLogWarn("PC does not match computed function range");
        return false;
    }
    // Indexes below commonEncodingsCount refer to the table shared by the whole image, the rest to
    // the page's own list. With 3 common encodings, entry 0x05000120 has index 5 and offset 0x120,
    // and its encoding is local number 5 - 3 = 2.
    const uint32_t index = entry >> 24;
    uint32_t encoding = 0;
    bool read;
    if (index < reader->header.commonEncodingsCount) {
        read = readTable(reader,
                         reader->unwindInfo + reader->header.commonEncodingsOffset + 4ULL * index,
                         &encoding);
    } else {
        const uint32_t local = index - reader->header.commonEncodingsCount;
        // The bound is tested before the read, so an index past the page's list fails instead of
        // taking unrelated bytes as an encoding.
        read = local < header.encodingsCount
            && readTable(reader, page + header.encodingsPageOffset + 4ULL * local, &encoding);
    }
    if (!read)
        return false;
    // A zero encoding means the function is listed but has no unwind description, so the caller
    // must find another way to step.
    if (encoding == 0) {
        FLTSDKLogInfo("Entry has has no unwind info");
        return false;
    }
    *result = {encoding, start, end};
    return true;
}

} // namespace

bool FLTCompactUnwindInit(FLTCompactUnwindContext *reader, uint64_t unwindInfo,
                          uint64_t ehFrameHeader, uint64_t loadAddress, uint64_t tablesStart,
                          uint64_t tablesEnd)
{
    // Comparing with 4096 rejects null and also small values, such as a field offset added to a
    // null pointer.
    if (reinterpret_cast<uintptr_t>(reader) < 4096) {
        FLTSDKLogWarn("Error: invalid context passed to compact unwind init");
        return false;
    }
    if (unwindInfo < 4096) {
        FLTSDKLogWarn("Error: invalid unwind info passed to compact unwind init");
        return false;
    }
    if (loadAddress < 4096) {
        FLTSDKLogWarn("Error: invalid load address passed to compact unwind init");
        return false;
    }
    // The table range is set before the first readTable call, which consults it to choose between
    // a direct copy and the guarded read. The clearing also means that a failure below leaves
    // unwindInfo and loadAddress at zero.
    memset(reader, 0, sizeof *reader);
    reader->tablesStart = tablesStart;
    reader->tablesEnd = tablesEnd;
    if (!readTable(reader, unwindInfo, &reader->header)) {
        FLTSDKLogWarn("Error: could not read memory contents of unwindInfo");
        return false;
    }
    if (reader->header.version != 1) {
        FLTSDKLogWarn("Error: bad unwind_info structure version (%d != %d)",
                      static_cast<int>(reader->header.version), 1);
        return false;
    }
    reader->unwindInfo = unwindInfo;
    reader->ehFrameHeader = ehFrameHeader;
    reader->loadAddress = loadAddress;
    reader->tablesStart = tablesStart;
    reader->tablesEnd = tablesEnd;
    return true;
}

// Stores the matching index entry in reader for the second-level step, so it changes its argument.
// FLTCompactUnwindLookup therefore passes a private copy.
bool FLTCompactUnwindLookupFirstLevel(FLTCompactUnwindContext *reader, uint64_t pc)
{
    // The last index entry serves as an end marker: its offset closes the range before it. With
    // fewer than two entries there is no range to search.
    const uint32_t count = reader->header.indexCount;
    if (count < 2 || reader->loadAddress > pc)
        return false;
    const uint64_t t = pc - reader->loadAddress;
    const uint64_t index = reader->unwindInfo + reader->header.indexOffset;
    struct Entry
    {
        uint32_t functionOffset;
        uint32_t pageOffset;
        uint32_t lsdaOffset;
    };
    Entry current;
    if (!readTable(reader, index, &current))
        return false;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        Entry next;
        // An entry is three 32-bit fields, hence the stride of 12 bytes. Carrying next over into
        // current means that an entry is read once, although it takes part in two comparisons.
        if (!readTable(reader, index + 12ULL * (i + 1), &next))
            return false;
        // Ranges include their start and exclude their end, so a pc exactly on a boundary belongs
        // to the later page.
        if (current.functionOffset <= t && t < next.functionOffset) {
            reader->firstLevelFunctionOffset = current.functionOffset;
            reader->secondLevelPageOffset = current.pageOffset;
            reader->lsdaIndexOffset = current.lsdaOffset;
            reader->firstLevelNextFunctionOffset = next.functionOffset;
            return true;
        }
        current = next;
    }
    FLTSDKLogWarn("Unable to find pc in first level");
    return false;
}

bool FLTCompactUnwindLookup(const FLTCompactUnwindContext *readerIn, uint64_t pc,
                            FLTCompactUnwindResult *result)
{
    // Works on a copy because the first-level step writes its findings into the context. The
    // caller's context stays constant and can serve lookups for other addresses.
    FLTCompactUnwindContext reader = *readerIn;
    *result = {};
    if (!FLTCompactUnwindLookupFirstLevel(&reader, pc))
        return false;
    FLTSDKLogTraceDebug("Found first level (second => %u)", reader.secondLevelPageOffset);
    uint32_t kind = 0;
    // Reads just the kind word, since the layout of the rest of the page depends on it.
    if (!readTable(&reader, reader.unwindInfo + reader.secondLevelPageOffset, &kind))
        return false;
    bool found = false;
    if (kind == kPageCompressed) {
        FLTSDKLogInfo("Found a second level compressed header");
        found = lookupSecondLevelCompressed(&reader, pc, result);
    } else if (kind == kPageRegular) {
        FLTSDKLogInfo("Found a second level regular header");
        FLTSDKLogWarn("Encountered a regular second-level page");
    } else {
        FLTSDKLogError("Unrecognized header kind - unable to continue");
    }
    if (!found)
        FLTSDKLogInfo("Second-level PC lookup failed");
    return found;
}

// Looks up and applies in one call. A false return covers both a pc without an entry and a failure
// to compute the registers; the log messages tell them apart.
bool FLTCompactUnwindLookupAndCompute(FLTCompactUnwindContext *reader, FLTUnwindContext *context,
                                      uint64_t pc)
{
    if (pc < reader->loadAddress)
        return false;
    FLTCompactUnwindResult result;
    if (!FLTCompactUnwindLookup(reader, pc, &result)) {
        FLTSDKLogInfo("Unable to lookup compact unwind for pc %p", reinterpret_cast<void *>(pc));
        return false;
    }
    if (!FLTCompactUnwindComputeRegisters(reader, &result, context, pc)) {
        FLTSDKLogError("Failed to compute registers");
        return false;
    }
    return true;
}

bool FLTCompactUnwindComputeRegisters(const FLTCompactUnwindContext *reader,
                                      const FLTCompactUnwindResult *result,
                                      FLTUnwindContext *context, uint64_t pc)
{
    if (reinterpret_cast<uintptr_t>(reader) < 4096 || reinterpret_cast<uintptr_t>(result) < 4096
        || reinterpret_cast<uintptr_t>(context) < 4096) {
        FLTSDKLogError("invalid inputs");
        return false;
    }
    const uint32_t encoding = result->encoding;
    FLTSDKLogTraceDebug("Computing registers for encoding %x", encoding);
    // The mode bits decide how the remaining bits are read, so the same field positions mean
    // different things in different branches. The function start is passed along for the indirect
    // form, which reads an operand out of the function's code.
    switch (encoding & FLTCompactUnwindModeMask) {
    case FLTCompactUnwindModeFrame:
        return FLTCompactUnwindBPFrame(context);
    case FLTCompactUnwindModeFramelessImmediate:
        return FLTCompactUnwindFrameless(encoding, context, result->functionStart, false);
    case FLTCompactUnwindModeFramelessIndirect:
        return FLTCompactUnwindFrameless(encoding, context, result->functionStart, true);
    case FLTCompactUnwindModeDwarf:
        return FLTCompactUnwindDwarfFrame(reader, encoding & FLTCompactUnwindDwarfOffsetMask,
                                          context, pc);
    default:
        FLTSDKLogError("Invalid encoding %x", encoding);
        return false;
    }
}

// Unpacks which of six registers were saved, and in what order, from a single mixed-radix number.
// A digit is the position of a register among those not yet used, so
// FLTCompactUnwindRemapRegisters has to turn the digits into register numbers.
bool FLTCompactUnwindDecompressPermutation(uint32_t encoding, uint32_t digits[6])
{
    const uint32_t count = (encoding & FLTCompactUnwindRegisterCountMask) >> 10;
    uint32_t p = encoding & FLTCompactUnwindPermutationMask;
    memset(digits, 0, 6 * sizeof digits[0]);
    switch (count) {
    case 0:
        break;
    case 1:
        digits[0] = p;
        break;
    case 2:
        digits[0] = p / 5;
        digits[1] = p % 5;
        break;
    // The first digit has six choices, the second five and the third four, so the weights are 5 *
    // 4 = 20 and 4. For p = 75 the digits are 75 / 20 = 3, 15 / 4 = 3 and 75 % 4 = 3.
    case 3:
        digits[0] = p / 20;
        digits[1] = (p % 20) / 4;
        digits[2] = p % 4;
        break;
    case 4:
        digits[0] = p / 60;
        digits[1] = (p % 60) / 12;
        digits[2] = (p % 12) / 3;
        digits[3] = p % 3;
        break;
    // Five and six registers share the weights because the sixth has a single choice left once
    // five are placed. Its digit is therefore 0 and takes no room in p.
    case 5:
    case 6:
        digits[0] = p / 120;
        digits[1] = (p % 120) / 24;
        digits[2] = (p % 24) / 6;
        digits[3] = (p % 6) / 2;
        digits[4] = p % 2;
        digits[5] = 0;
        break;
    default:
        FLTSDKLogWarn("Error: unhandled number of register permutations for encoding %x", encoding);
        return false;
    }
    return true;
}

bool FLTCompactUnwindRemapRegisters(uint32_t count, const uint32_t digits[6], uint32_t registers[6])
{
    if (count > 6) {
        FLTSDKLogWarn("Error: invalid register number count %d", static_cast<int>(count));
        return false;
    }
    // Indexed by register number 1 to 6; slot 0 is unused.
    bool taken[7] = {};
    for (uint32_t i = 0; i < count; ++i) {
        registers[i] = 0;
        uint32_t seen = 0;
        for (uint32_t number = 1; number <= 6; ++number) {
            if (taken[number])
                continue;
            // Counts through the numbers still free until digit many have been passed. Digits 3,
            // 3, 3 give 4, then 5 from {1, 2, 3, 5, 6}, then 6 from {1, 2, 3, 6}. A digit too
            // large for the free numbers leaves the register at 0.
            if (seen++ == digits[i]) {
                registers[i] = number;
                taken[number] = true;
                break;
            }
        }
    }
    return true;
}

bool FLTCompactUnwindFrameless(uint32_t encoding, FLTUnwindContext *context, uint64_t functionStart,
                               bool indirect)
{
    FLTSDKLogWarn("Frameless unwind encountered with encoding %x", encoding);
    // In the immediate form this field is the stack size in 8-byte words. In the indirect form it
    // is the distance in bytes from the function start to a 32-bit operand in the code that holds
    // the size.
    const uint32_t sizeField = (encoding & FLTCompactUnwindStackSizeMask) >> 16;
    uint64_t stackSize = 8ULL * sizeField;
    if (indirect) {
        uint32_t operand = 0;
        if (!FLTReadMemory(functionStart + sizeField, &operand, sizeof operand)) {
            FLTSDKLogWarn("Error: unable to read subl value");
            FLTSDKLogWarn("Error: unable to compute stack size for encoding %x", encoding);
            return false;
        }
        // The adjust field adds 8-byte words to the operand: an operand of 4096 with an adjust of
        // 2 gives 4112 bytes.
        stackSize = operand + 8ULL * ((encoding & FLTCompactUnwindStackAdjustMask) >> 13);
    }
    const uint32_t count = (encoding & FLTCompactUnwindRegisterCountMask) >> 10;
    uint32_t digits[6];
    uint32_t registers[6] = {};
    if (!FLTCompactUnwindDecompressPermutation(encoding, digits)) {
        FLTSDKLogWarn("Error: unable to decompress registers %x", encoding);
        return false;
    }
    if (!FLTCompactUnwindRemapRegisters(count, digits, registers)) {
        FLTSDKLogWarn("Error: unable to remap registers %x", encoding);
        return false;
    }
    const uint64_t sp = context->registers.ss.rsp;
    // The return address is the top word of the frame and the saved registers lie just below it.
    // With a stack size of 40 and three registers they sit at sp + 8, sp + 16 and sp + 24, the
    // return address is at sp + 32, and the caller's rsp is sp + 40.
    uint64_t location = sp + stackSize - 8 - 8ULL * count;
    for (uint32_t i = 0; i < count; ++i, location += 8) {
        // Number 6 is rbp, the one saved register this function restores. The others are logged
        // and skipped, but the loop still advances location past their slots so that it ends on
        // the return address.
        if (registers[i] != 6) {
            FLTSDKLogWarn("Error: skipping a restore of register %d at %p",
                          static_cast<int>(registers[i]), reinterpret_cast<void *>(location));
            continue;
        }
        uint64_t value = 0;
        if (!FLTUnwindReadMemory(context, location, &value, sizeof value)) {
            FLTSDKLogWarn("Error: unable to read memory to set register");
            FLTSDKLogWarn("Error: unable to restore registers");
            return false;
        }
        context->registers.ss.rbp = value;
    }
    FLTSDKLogTraceWarn("SP is %p and we are reading %p", reinterpret_cast<void *>(sp),
                       reinterpret_cast<void *>(location));
    uint64_t pc = 0;
    if (!FLTUnwindReadMemory(context, location, &pc, sizeof pc)) {
        FLTSDKLogWarn("Error: unable to read memory to set register");
        return false;
    }
    FLTSDKLogTraceWarn("Read PC to be %p", reinterpret_cast<void *>(pc));
    // A zero or tiny return address cannot be code, so the step fails here. rip and rsp are
    // written after this check, which leaves both unchanged on a false return.
    if (pc < 4096) {
        FLTSDKLogWarn("Error: computed PC is invalid");
        return false;
    }
    context->registers.ss.rip = pc;
    context->registers.ss.rsp = location + 8;
    return true;
}

bool FLTCompactUnwindDwarfFrame(const FLTCompactUnwindContext *reader, uint32_t fdeOffset,
                                FLTUnwindContext *context, uint64_t pc)
{
    FLTSDKLogInfo("Trying to read dwarf data with offset %lx",
                  static_cast<unsigned long>(fdeOffset));
    // The DWARF reader gets the same mapped range that readTable uses for its direct copies.
    const FLTDwarfBounds bounds {reader->tablesStart, reader->tablesEnd};
    FLTDwarfCFIRecord record;
    memset(&record, 0, sizeof record);
    record.bounds = bounds;
    record.dataBase = reader->ehFrameHeader;
    // The compact encoding stores the record's offset from the start of the eh_frame data, whose
    // address must first be found through its header.
    const uint64_t ehFrame = FLTDwarfEhFrameFromHeader(reader->ehFrameHeader, bounds);
    if (!FLTDwarfInitFDEWithOffset(&record, ehFrame, fdeOffset)) {
        FLTSDKLogError("Unable to init FDE");
        return false;
    }
    if (FLTDwarfUnwindComputeRegisters(&record, context, pc) != FLTDwarfStepResult::Success) {
        FLTSDKLogError("Failed to compute DWARF registers");
        return false;
    }
    return true;
}

bool FLTCompactUnwindBPFrame(FLTUnwindContext *context)
{
    const uint64_t fp = context->registers.ss.rbp;
    // The frame record is two words at rbp: the caller's rbp, then the return address. Reading
    // both at once means that a failure changes no register.
    uint64_t record[2];
    if (!FLTUnwindReadMemory(context, fp, record, sizeof record)) {
        FLTSDKLogWarn("Error: failed to read memory at address %p", reinterpret_cast<void *>(fp));
        return false;
    }
    context->registers.ss.rip = record[1];
    context->registers.ss.rbp = record[0];
    // The caller's stack begins just above the two words, so a record at 0x1000 gives rsp 0x1010.
    context->registers.ss.rsp = fp + 16;
    return true;
}

#pragma once

#include <cstdint>

struct FLTUnwindContext;

// Reader of compact unwind tables (two-level index of 32-bit encodings per
// function, 64-bit x86 encodings). Used when an image's slot carries such a
// table; functions whose encoding selects DWARF are handed to the CFI reader
// with their FDE offset from .eh_frame, which is found through the image's
// .eh_frame_hdr. Crash path only: the header is copied with a safe read, the
// tables are read in place.

enum : uint32_t {
    FLTCompactUnwindModeMask = 0x0F000000,
    FLTCompactUnwindModeFrame = 0x01000000,
    FLTCompactUnwindModeFramelessImmediate = 0x02000000,
    FLTCompactUnwindModeFramelessIndirect = 0x03000000,
    FLTCompactUnwindModeDwarf = 0x04000000,
    FLTCompactUnwindStackSizeMask = 0x00FF0000,
    FLTCompactUnwindStackAdjustMask = 0x0000E000,
    FLTCompactUnwindRegisterCountMask = 0x00001C00,
    FLTCompactUnwindPermutationMask = 0x000003FF,
    FLTCompactUnwindDwarfOffsetMask = 0x00FFFFFF,
};

struct FLTCompactUnwindHeader
{
    uint32_t version;
    uint32_t commonEncodingsOffset;
    uint32_t commonEncodingsCount;
    uint32_t personalityOffset;
    uint32_t personalityCount;
    uint32_t indexOffset;
    uint32_t indexCount;
};

struct FLTCompactUnwindContext
{
    uint64_t unwindInfo;
    uint64_t ehFrameHeader;
    uint64_t loadAddress;
    // Where the image's CFI may be read (its mapped range).
    uint64_t tablesStart;
    uint64_t tablesEnd;
    FLTCompactUnwindHeader header;
    uint32_t firstLevelFunctionOffset;
    uint32_t secondLevelPageOffset;
    uint32_t lsdaIndexOffset;
    uint32_t firstLevelNextFunctionOffset;
};

struct FLTCompactUnwindResult
{
    uint32_t encoding;
    uint64_t functionStart;
    uint64_t functionEnd;
};

bool FLTCompactUnwindInit(FLTCompactUnwindContext *reader, uint64_t unwindInfo,
                          uint64_t ehFrameHeader, uint64_t loadAddress, uint64_t tablesStart,
                          uint64_t tablesEnd);
bool FLTCompactUnwindLookup(const FLTCompactUnwindContext *reader, uint64_t pc,
                            FLTCompactUnwindResult *result);
// Looks up `pc` (the context's PC, less one for a return address) and
// applies the encoding to the context.
bool FLTCompactUnwindLookupAndCompute(FLTCompactUnwindContext *reader, FLTUnwindContext *context,
                                      uint64_t pc);
bool FLTCompactUnwindComputeRegisters(const FLTCompactUnwindContext *reader,
                                      const FLTCompactUnwindResult *result,
                                      FLTUnwindContext *context, uint64_t pc);

bool FLTCompactUnwindLookupFirstLevel(FLTCompactUnwindContext *reader, uint64_t pc);
bool FLTCompactUnwindFindCompressedEntry(const uint32_t *entries, uint32_t count, uint32_t target,
                                         uint32_t *index);
bool FLTCompactUnwindDecompressPermutation(uint32_t encoding, uint32_t digits[6]);
bool FLTCompactUnwindRemapRegisters(uint32_t count, const uint32_t digits[6],
                                    uint32_t registers[6]);
bool FLTCompactUnwindFrameless(uint32_t encoding, FLTUnwindContext *context, uint64_t functionStart,
                               bool indirect);
bool FLTCompactUnwindDwarfFrame(const FLTCompactUnwindContext *reader, uint32_t fdeOffset,
                                FLTUnwindContext *context, uint64_t pc);
// The classic frame-pointer step: PC and rbp from the record at rbp.
bool FLTCompactUnwindBPFrame(FLTUnwindContext *context);

// Every FDE of the system's C library (and, for the record, of libstdc++,
// the loader and our platform library) is found through its .eh_frame_hdr
// by its start, parses, runs to its end and uses only expression opcodes
// the unwinder knows.

#include "FaultlineTestContext.h"

#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTSDKLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <link.h>
#include <string>
#include <vector>

namespace {

struct Image
{
    std::string path;
    uint64_t ehFrameHeader = 0;
    // Half-open range from the lowest to the highest loaded address, gaps between segments
    // included.
    FLTDwarfBounds bounds {};
};

std::vector<Image> loadedImages()
{
    std::vector<Image> images;
    // The callback has to convert to a C function pointer, so it captures nothing and receives the
    // vector through data.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            Image image;
            image.path = info->dlpi_name ? info->dlpi_name : "";
            // Starting values that the first PT_LOAD segment always replaces. Segments at
            // 0x1000-0x3000 and 0x5000-0x6000 end up as {0x1000, 0x6000}.
            uint64_t low = ~0ULL, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const uint64_t start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD) {
                    low = std::min(low, start);
                    high = std::max(high, start + segment.p_memsz);
                } else if (segment.p_type == PT_GNU_EH_FRAME) {
                    // Stays 0 for an image without this segment, which the test then skips.
                    image.ehFrameHeader = start;
                }
            }
            image.bounds = {low, high};
            static_cast<std::vector<Image> *>(data)->push_back(image);
            // Zero continues with the next image; another value would end the iteration.
            return 0;
        },
        &images);
    return images;
}

// Walks one expression block; false at an opcode the unwinder does not know.
bool expressionOpcodesKnown(FLTDwarfCursor *cursor, std::string *unknown)
{
    // A block is its ULEB128 length followed by that many bytes of opcodes and operands.
    const uint64_t length = FLTDwarfReadULEB128(cursor);
    const uint64_t end = cursor->at + length;
    while (!cursor->failed && cursor->at < end) {
        const uint8_t op = FLTDwarfReadUInt8(cursor);
        if (!FLTDwarfExpressionOpcodeIsKnown(op)) {
            char text[16];
            snprintf(text, sizeof text, "0x%02x", op);
            *unknown = text;
            return false;
        }
        // DW_OP_breg0 to DW_OP_breg31: the register is part of the opcode, and one signed offset
        // follows.
        if (op >= 0x70 && op <= 0x8f) {
            FLTDwarfReadSLEB128(cursor);
            continue;
        }
        // Operands have to be stepped over exactly, or their bytes would be taken for opcodes. For
        // 0x0a 0x34 0x12, the two bytes after the opcode are skipped as one constant. Opcodes in
        // the default case are taken to have no operand.
        switch (op) {
        case 0x08:
        case 0x09:
        case 0x15:
        case 0x94:
            cursor->at += 1;
            break;
        case 0x0a:
        case 0x0b:
        case 0x28:
        case 0x2f:
            // The branches 0x28 and 0x2f are not followed, only passed over, so the code on both
            // sides of a branch is checked.
            cursor->at += 2;
            break;
        case 0x0c:
        case 0x0d:
            cursor->at += 4;
            break;
        case 0x0e:
        case 0x0f:
            cursor->at += 8;
            break;
        case 0x10:
        case 0x23:
            FLTDwarfReadULEB128(cursor);
            break;
        case 0x11:
            FLTDwarfReadSLEB128(cursor);
            break;
        case 0x92:
            FLTDwarfReadULEB128(cursor);
            FLTDwarfReadSLEB128(cursor);
            break;
        default:
            break;
        }
    }
    // Puts the cursor at the instruction after the block, wherever the last operand ended.
    cursor->at = end;
    return !cursor->failed;
}

// Finds the expression blocks of a CFA program and checks their opcodes.
bool programExpressionsKnown(uint64_t start, uint64_t length, const FLTDwarfCFIRecord &record,
                             std::string *unknown)
{
    // Bounded by the program itself rather than by the image, so reads cannot run on into the next
    // record.
    FLTDwarfCursor cursor {start, {start, start + length}, false};
    while (!cursor.failed && cursor.at < start + length) {
        const uint8_t op = FLTDwarfReadUInt8(&cursor);
        // DW_CFA_offset keeps its register in the low six bits and has one ULEB128 operand: 0x86
        // 0x02 is register 6 with factored offset 2.
        if ((op & 0xc0) == 0x80) {
            FLTDwarfReadULEB128(&cursor);
            continue;
        }
        // The other two packed forms, advance and restore, hold their operand in the opcode byte,
        // so nothing follows.
        if (op & 0xc0)
            continue;
        switch (op) {
        case 0x01:
            // DW_CFA_set_loc holds an address in the encoding the CIE names, so its width is known
            // only from the record.
            FLTParseAddressWithEncodingAndAdvance(&cursor, record.cie.pointerEncoding,
                                                  record.dataBase);
            break;
        case 0x02:
            cursor.at += 1;
            break;
        case 0x03:
            cursor.at += 2;
            break;
        case 0x04:
            cursor.at += 4;
            break;
        case 0x05:
        case 0x09:
        case 0x0c:
        case 0x14:
            FLTDwarfReadULEB128(&cursor);
            FLTDwarfReadULEB128(&cursor);
            break;
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x0d:
        case 0x0e:
        case 0x2e:
            FLTDwarfReadULEB128(&cursor);
            break;
        case 0x11:
        case 0x12:
        case 0x15:
            FLTDwarfReadULEB128(&cursor);
            FLTDwarfReadSLEB128(&cursor);
            break;
        case 0x13:
            FLTDwarfReadSLEB128(&cursor);
            break;
        case 0x0f:
            // DW_CFA_def_cfa_expression has its block right after the opcode; 0x10 and 0x16 below
            // have a register number first.
            if (!expressionOpcodesKnown(&cursor, unknown))
                return false;
            break;
        case 0x10:
        case 0x16:
            FLTDwarfReadULEB128(&cursor);
            if (!expressionOpcodesKnown(&cursor, unknown))
                return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Once the header is accepted, each FDE adds one to total and then either one to passed or one
// line to failures.
struct Coverage
{
    size_t total = 0;
    size_t passed = 0;
    std::vector<std::string> failures;
};

Coverage checkImage(const Image &image)
{
    Coverage coverage;
    FLTDwarfCursor cursor {image.ehFrameHeader, image.bounds, false};
    const uint8_t version = FLTDwarfReadUInt8(&cursor);
    const uint8_t pointerEncoding = FLTDwarfReadUInt8(&cursor);
    const uint8_t countEncoding = FLTDwarfReadUInt8(&cursor);
    const uint8_t tableEncoding = FLTDwarfReadUInt8(&cursor);
    // 0x3b means signed 32-bit values relative to the header, the layout the table is read with
    // below. Returning here leaves total at 0, which the test reports as a failure.
    if (version != 1 || tableEncoding != 0x3b) {
        coverage.failures.push_back("unexpected .eh_frame_hdr");
        return coverage;
    }
    // The .eh_frame pointer is read only to move the cursor on to the count.
    FLTParseAddressWithEncodingAndAdvance(&cursor, pointerEncoding, image.ehFrameHeader);
    const uint64_t count
        = FLTParseAddressWithEncodingAndAdvance(&cursor, countEncoding, image.ehFrameHeader);
    const auto *table = reinterpret_cast<const int32_t *>(cursor.at);
    for (uint64_t i = 0; i < count; ++i) {
        ++coverage.total;
        // Each entry is a pair, function start and FDE address, hence the step of two. Offsets are
        // signed because code may lie before the header: a header at 0x5000 and an entry of
        // -0x1000 give 0x4000.
        const uint64_t start = image.ehFrameHeader + static_cast<int64_t>(table[2 * i]);
        char where[64];
        snprintf(where, sizeof where, "FDE %llu at +0x%llx: ", static_cast<unsigned long long>(i),
                 static_cast<unsigned long long>(start - image.bounds.start));
        FLTDwarfCFIRecord record;
        // Finding some FDE is not enough; one that begins elsewhere counts as a failure too.
        if (!FLTDwarfFindFDE(&record, image.ehFrameHeader, start, image.bounds)
            || record.fde.pcBegin != start) {
            coverage.failures.push_back(std::string(where) + "not found by its start");
            continue;
        }
        FLTDwarfRegisterRules rules {};
        // The CIE's program runs first, with no initial rules yet and a target offset of
        // 0x7fffffffffffffff, beyond the range of real functions.
        if (!FLTDwarfInstructionsEnumerate(record.cie.instructions, record.cie.instructionsLength,
                                           &record, &rules, nullptr, ~0ULL >> 1)) {
            coverage.failures.push_back(std::string(where) + "CIE instructions fail");
            continue;
        }
        // A copy, because the FDE's program goes on changing rules while its restore instructions
        // need the state the CIE left.
        const FLTDwarfRegisterRules initial = rules;
        // The target is the last byte of the function, so the rows before it are run as well: a
        // range of 0x40 gives 0x3f. An empty range gives 0, since subtracting would wrap around.
        if (!FLTDwarfInstructionsEnumerate(record.fde.instructions, record.fde.instructionsLength,
                                           &record, &rules, &initial,
                                           record.fde.pcRange ? record.fde.pcRange - 1 : 0)) {
            coverage.failures.push_back(std::string(where) + "FDE instructions fail");
            continue;
        }
        std::string unknown;
        // Running the programs above does not show whether every expression opcode is known, so
        // both are walked again for that.
        if (!programExpressionsKnown(record.cie.instructions, record.cie.instructionsLength, record,
                                     &unknown)
            || !programExpressionsKnown(record.fde.instructions, record.fde.instructionsLength,
                                        record, &unknown)) {
            coverage.failures.push_back(std::string(where) + "unknown expression opcode "
                                        + unknown);
            continue;
        }
        ++coverage.passed;
    }
    return coverage;
}

TEST(CfiCoverage, EveryFdeOfTheSystemLibraries)
{
    FaultlineTestContext report;
    report.setMinimumLogLevel(FLTSDKLogLevelError + 1); // no log lines for thousands of steps
    bool sawLibc = false;
    for (const Image &image : loadedImages()) {
        const bool libc = image.path.find("/libc.so.6") != std::string::npos;
        // These images are measured and printed, but only libc has to reach full coverage, as
        // below.
        const bool reported = libc || image.path.find("libstdc++") != std::string::npos
            || image.path.find("ld-linux") != std::string::npos
            || image.path.find("corvane-platform") != std::string::npos;
        if (!reported || image.ehFrameHeader == 0)
            continue;
        const Coverage coverage = checkImage(image);
        printf("CFI coverage %s: %zu of %zu FDEs (%.1f%%)\n", image.path.c_str(), coverage.passed,
               coverage.total, coverage.total ? 100.0 * coverage.passed / coverage.total : 0.0);
        for (size_t i = 0; i < coverage.failures.size() && i < 5; ++i)
            printf("  %s\n", coverage.failures[i].c_str());
        // Without this, a table with no entries would pass the libc comparison as 0 of 0.
        EXPECT_GT(coverage.total, 0u) << image.path;
        if (libc) {
            sawLibc = true;
            EXPECT_EQ(coverage.passed, coverage.total) << image.path;
        }
    }
    // Guards against a run that passes only because no image matched the libc name.
    EXPECT_TRUE(sawLibc);
}

} // namespace

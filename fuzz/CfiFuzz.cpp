// Unwind tables as a damaged or hostile image maps them: the bytes after an
// 8-byte prefix are the section, read as .eh_frame_hdr (with its .eh_frame
// in the same bytes), as .eh_frame records, as call-frame instructions, as
// a DWARF expression and as a compact unwind table. The prefix gives the
// PC's offset into the section and the alignment factors. Every table read
// must stay inside the section; stack reads go through the safe read.
#include "Faultline/FLTCompactUnwind.h"
#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTUnwind.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

FLTUnwindContext &freshContext(std::uint64_t *stack, std::uint64_t pc)
{
    static FLTUnwindContext context;
    FLTMachineContext registers {};
    registers.ss.rsp = reinterpret_cast<std::uint64_t>(stack);
    registers.ss.rbp = reinterpret_cast<std::uint64_t>(stack + 8);
    registers.ss.rip = pc;
    FLTUnwindInit(&context, &registers);
    return context;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 8)
        return 0;
    std::uint32_t pcOffset;
    std::memcpy(&pcOffset, data, sizeof pcOffset);
    const auto codeAlignment = static_cast<std::uint64_t>(data[4]) << (data[6] & 0x3f);
    const auto dataAlignment = static_cast<std::int64_t>(static_cast<std::int8_t>(data[5]))
        << (data[7] & 0x3f);
    // Exactly the section's bytes on the heap, so that a read past them shows.
    std::vector<std::uint8_t> section(data + 8, data + size);
    if (section.empty())
        return 0;
    const auto base = reinterpret_cast<std::uint64_t>(section.data());
    const FLTDwarfBounds bounds {base, base + section.size()};
    const std::uint64_t pc = base + pcOffset % (section.size() + 64);
    std::uint64_t stack[64];
    for (std::size_t i = 0; i < 64; ++i)
        stack[i] = base + i * 8;

    FLTDwarfCFIRecord record;
    if (FLTDwarfFindFDE(&record, base, pc, bounds))
        FLTDwarfUnwindComputeRegisters(&record, &freshContext(stack, pc), pc);
    FLTDwarfEhFrameFromHeader(base, bounds);

    std::memset(&record, 0, sizeof record);
    record.bounds = bounds;
    record.dataBase = base;
    if (FLTDwarfInitFDE(&record, base))
        FLTDwarfUnwindComputeRegisters(&record, &freshContext(stack, pc), record.fde.pcBegin);
    FLTDwarfCIERecord cie;
    FLTDwarfParseCIERecord(&cie, base, bounds, base);

    std::memset(&record, 0, sizeof record);
    record.bounds = bounds;
    record.dataBase = base;
    record.cie.codeAlignmentFactor = codeAlignment;
    record.cie.dataAlignmentFactor = dataAlignment;
    record.cie.pointerEncoding = data[6];
    FLTDwarfRegisterRules rules {};
    if (FLTDwarfInstructionsEnumerate(base, section.size(), &record, &rules, nullptr, pcOffset)) {
        FLTUnwindContext &context = freshContext(stack, pc);
        std::uint64_t cfa = 0;
        if (FLTDwarfGetCFA(&rules, &record, &context, &cfa)) {
            for (const FLTDwarfRule &rule : rules.registers) {
                std::uint64_t value;
                FLTDwarfGetSavedRegister(&context, &record, cfa, rule, &value);
            }
        }
    }
    std::uint64_t result = 0;
    FLTDwarfEvalulateExpression(base, bounds, &freshContext(stack, pc), base, &result);

    FLTCompactUnwindContext reader;
    if (FLTCompactUnwindInit(&reader, base, base, base, bounds.start, bounds.end))
        FLTCompactUnwindLookupAndCompute(&reader, &freshContext(stack, pc), pc);
    return 0;
}

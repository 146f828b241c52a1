#pragma once

#include <cstdint>

struct FLTUnwindContext;

// Call-frame information (.eh_frame) and DWARF expressions for the
// unwinder, written for the crash path: no heap, no locks, all state on the
// stack. Table bytes are read in place, but only inside the range that the
// record's `rangeStart`/`rangeEnd` give (the image's mapped range); stack
// memory goes through the unwind context's safe reads.
//
// Registers are the standard 64-bit x86 DWARF numbers: 0 rax, 1 rdx, 2 rcx,
// 3 rbx, 4 rsi, 5 rdi, 6 rbp, 7 rsp, 8-15 r8-r15, 16 the return address
// (rip). Rules for other registers are read and ignored.

enum : uint64_t { FLTDwarfInvalidAddress = ~0ULL };
enum : int { FLTDwarfRegisterCount = 17, FLTDwarfRememberDepth = 8, FLTDwarfStackSize = 100 };
// The CFA register value that means "the CFA is an expression".
enum : uint64_t { FLTDwarfCFAExpressionRegister = 17 };

struct FLTDwarfBounds
{
    uint64_t start;
    uint64_t end;
};

// A read position inside bounds; `failed` once a read would leave them.
struct FLTDwarfCursor
{
    uint64_t at;
    FLTDwarfBounds bounds;
    bool failed;
};

struct FLTDwarfCIERecord
{
    uint64_t length;
    uint8_t version;
    uint64_t augmentation;
    uint8_t pointerEncoding;
    uint8_t lsdaEncoding;
    uint8_t personalityEncoding;
    uint64_t personality;
    uint64_t codeAlignmentFactor;
    int64_t dataAlignmentFactor;
    uint64_t returnAddressRegister;
    bool signalFrame;
    bool hasAugmentationData; // "z"
    uint32_t instructionsLength;
    uint64_t instructions;
};

struct FLTDwarfFDERecord
{
    uint64_t length;
    uint32_t ciePointer;
    uint64_t pcBegin;
    uint64_t pcRange;
    uint32_t instructionsLength;
    uint64_t instructions;
};

struct FLTDwarfCFIRecord
{
    FLTDwarfCIERecord cie;
    FLTDwarfFDERecord fde;
    FLTDwarfBounds bounds; // where table reads may go
    uint64_t dataBase; // base of data-relative pointers (.eh_frame_hdr)
};

enum FLTDwarfRuleKind : uint32_t {
    FLTDwarfRuleUnchanged = 0,
    FLTDwarfRuleOffset = 1, // saved at CFA + value
    FLTDwarfRuleValueOffset = 2, // the value is CFA + value
    FLTDwarfRuleRegister = 3, // held in register number value
    FLTDwarfRuleExpression = 4, // saved at the address the expression computes
    FLTDwarfRuleValueExpression = 5, // the value the expression computes
    FLTDwarfRuleUndefined = 6, // not recoverable
};

struct FLTDwarfRule
{
    uint32_t kind;
    uint64_t value;
};

struct FLTDwarfRegisterRules
{
    uint64_t cfaRegister;
    uint64_t cfaOffset; // signed offsets are stored two's complement
    uint64_t cfaExpression;
    FLTDwarfRule registers[FLTDwarfRegisterCount];
};

struct FLTDwarfExpressionMachine
{
    uint64_t stack[FLTDwarfStackSize];
    int top; // index of the top entry; -1 empty; -2 invalid
    uint64_t cursor;
    uint64_t start;
    uint64_t end;
    FLTDwarfBounds bounds;
    const FLTUnwindContext *context;
    uint32_t steps;
};

// Outcome of a DWARF step beyond plain success and failure.
enum class FLTDwarfStepResult { Success, Failure, OutermostFrame };

// Cursor readers.
uint8_t FLTDwarfReadUInt8(FLTDwarfCursor *cursor);
uint16_t FLTDwarfReadUInt16(FLTDwarfCursor *cursor);
uint32_t FLTDwarfReadUInt32(FLTDwarfCursor *cursor);
uint64_t FLTDwarfReadUInt64(FLTDwarfCursor *cursor);
uint64_t FLTDwarfReadULEB128(FLTDwarfCursor *cursor);
int64_t FLTDwarfReadSLEB128(FLTDwarfCursor *cursor);
// Address of the zero-terminated string; moves past its terminator.
uint64_t FLTDwarfReadString(FLTDwarfCursor *cursor);
// 32-bit initial length, or 0xffffffff and a 64-bit one.
uint64_t FLTDwarfReadInitialLength(FLTDwarfCursor *cursor);

// One encoded pointer; FLTDwarfInvalidAddress when it cannot be read.
uint64_t FLTParseAddressWithEncodingAndAdvance(FLTDwarfCursor *cursor, uint8_t encoding,
                                               uint64_t dataBase = 0);

bool FLTDwarfParseCIERecord(FLTDwarfCIERecord *record, uint64_t address, FLTDwarfBounds bounds,
                            uint64_t dataBase = 0);
bool FLTDwarfParseFDERecord(FLTDwarfFDERecord *fde, bool parseCIE, FLTDwarfCIERecord *cie,
                            uint64_t address, FLTDwarfBounds bounds, uint64_t dataBase = 0);
bool FLTDwarfInitFDEWithOffset(FLTDwarfCFIRecord *record, uint64_t ehFrame, uint64_t offset);
bool FLTDwarfInitFDE(FLTDwarfCFIRecord *record, uint64_t fdeAddress);

// Finds the FDE of `pc` through an .eh_frame_hdr (binary search of its
// table when it has the usual sorted table, else a walk of .eh_frame) and
// parses it; the PC must lie in [PC begin, PC begin + range).
bool FLTDwarfFindFDE(FLTDwarfCFIRecord *record, uint64_t ehFrameHeader, uint64_t pc,
                     FLTDwarfBounds bounds);
// The .eh_frame address an .eh_frame_hdr points to; 0 when unreadable.
uint64_t FLTDwarfEhFrameFromHeader(uint64_t ehFrameHeader, FLTDwarfBounds bounds);

// Runs call-frame instructions up to the row that holds `target` (an offset
// from the FDE's PC begin; the row that begins at `target` applies).
// `initial` holds the rules after the CIE's instructions, for restore;
// null while running those.
bool FLTDwarfInstructionsEnumerate(uint64_t instructions, uint64_t length,
                                   const FLTDwarfCFIRecord *record, FLTDwarfRegisterRules *rules,
                                   const FLTDwarfRegisterRules *initial, uint64_t target);

// The whole step: computes the caller's registers for the context's current
// frame, looked up at `pc`. It is the two halves below: the row of rules
// for `pc`, then the row applied to the context.
FLTDwarfStepResult FLTDwarfUnwindComputeRegisters(const FLTDwarfCFIRecord *record,
                                                  FLTUnwindContext *context, uint64_t pc);
// The rules of the row that holds `pc` (the CIE's instructions, then the
// FDE's up to it).
bool FLTDwarfComputeRow(const FLTDwarfCFIRecord *record, uint64_t pc, FLTDwarfRegisterRules *rules);
// Whether a row reads the tables when applied (DWARF expressions); a row
// that does not can be kept and applied without them.
bool FLTDwarfRowUsesExpressions(const FLTDwarfRegisterRules *rules);
// Applies a row: expressions are read within `bounds`.
FLTDwarfStepResult FLTDwarfApplyRow(const FLTDwarfRegisterRules *rules, FLTDwarfBounds bounds,
                                    uint64_t returnRegister, bool signalFrame,
                                    FLTUnwindContext *context);

// A row of plain rules in short form, for applying the same row frame after
// frame (a recursion): the CFA is a register plus an offset, and every
// register the step changes, the return address among them, is saved at an
// offset from the CFA.
struct FLTDwarfShortRow
{
    uint64_t cfaOffset;
    uint8_t cfaRegister;
    uint8_t returnRegister;
    uint8_t count;
    bool signalFrame;
    uint8_t registers[FLTDwarfRegisterCount];
    uint64_t offsets[FLTDwarfRegisterCount];
};
// False when the row has other rules (it is then applied in full).
bool FLTDwarfMakeShortRow(const FLTDwarfRegisterRules *rules, uint64_t returnRegister,
                          bool signalFrame, FLTDwarfShortRow *out);
// Does what FLTDwarfApplyRow does with the row; false, the context left as
// it was, when a saved register cannot be read or the stack pointer would
// not move (the full row then fails and says why).
bool FLTDwarfApplyShortRow(const FLTDwarfShortRow *row, FLTUnwindContext *context);

bool FLTDwarfGetCFA(const FLTDwarfRegisterRules *rules, const FLTDwarfCFIRecord *record,
                    const FLTUnwindContext *context, uint64_t *cfa);
bool FLTDwarfGetSavedRegister(const FLTUnwindContext *context, const FLTDwarfCFIRecord *record,
                              uint64_t cfa, const FLTDwarfRule &rule, uint64_t *value);

uint64_t FLTDwarfUnwindGetRegisterValue(const FLTUnwindContext *context, uint64_t number);
bool FLTDwarfUnwindSetRegisterValue(FLTUnwindContext *context, uint64_t number, uint64_t value);

// Runs one expression block (ULEB128 length, then the opcodes) with the
// initial value on the stack.
bool FLTDwarfEvalulateExpression(uint64_t expression, FLTDwarfBounds bounds,
                                 const FLTUnwindContext *context, uint64_t initialValue,
                                 uint64_t *result);
// The expression opcodes the machine knows.
bool FLTDwarfExpressionOpcodeIsKnown(uint8_t opcode);

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Writer of the report's record files: JSON lines, one section per line,
// written with open, write, fstat and close only. Unbuffered writers use
// no heap and are safe in a signal handler; a buffered writer (1,000-byte
// buffer taken when the file is opened) is for files written during normal
// running. A line-buffered writer gathers writes in a buffer its caller
// preallocated and writes each line whole at its end (or when the buffer
// fills): no heap, one write call a line, and every finished line is on
// disk if the writer is interrupted in the middle of the next.
//
// Plain text values are written as JSON strings: '"' and '\' escaped,
// control bytes as \n, \t or \u00XX, and bytes that are not part of valid
// UTF-8 as \u00XX (so they read back as the code point U+00XX). Hex-encoded
// values hold every byte as two lower-case digits.
//
// A writer state belongs to one thread at a time.

enum : size_t { FLTFileWriteBufferSize = 1000 };

struct FLTFile
{
    int fd = -1;
    int collectionDepth = 0;
    bool needComma = false;
    bool bufferWrites = false;
    bool ownsBuffer = false;
    bool flushEachLine = false;
    char *writeBuffer = nullptr;
    size_t writeBufferSize = 0;
    size_t writeBufferLength = 0;
    uint64_t bytesWritten = 0;
    // Set once any bytes could not be written (a full disk): the file is
    // not whole.
    bool writeFailed = false;
};

bool FLTFileInitWithPathMode(FLTFile *file, const char *path, bool append, bool bufferWrites);
bool FLTFileInitWithPath(FLTFile *file, const char *path, bool bufferWrites);
// Opens `path` for appending as a line-buffered writer over `buffer` (at
// least 2 bytes, kept by the caller until the file is closed).
bool FLTFileInitWithPathAndLineBuffer(FLTFile *file, const char *path, char *buffer, size_t size);
// Makes an open writer line-buffered over `buffer` (as above; no effect
// when the buffer is under 2 bytes).
void FLTFileUseLineBuffer(FLTFile *file, char *buffer, size_t size);
bool FLTFileClose(FLTFile *file);
bool FLTFileCloseWithOffset(FLTFile *file, uint64_t *finalSize);
void FLTFileFlushWriteBuffer(FLTFile *file);
bool FLTFileIsOpen(const FLTFile *file);

void FLTFileWriteWithSize(FLTFile *file, const char *text, size_t length);
bool FLTFileWriteWithRetries(int fd, const void *bytes, size_t length);
// Up to 50 calls of `writeBlock`, each for what is not written yet; EINTR
// is retried within the 50.
bool FLTFileLoopWithWriteBlock(const void *bytes, size_t length,
                               ssize_t (*writeBlock)(int fd, const void *bytes, size_t length),
                               int fd);

void FLTFileWriteUInt64(FLTFile *file, uint64_t value, bool hex);
void FLTFileWriteInt64(FLTFile *file, int64_t value);
void FLTFileWriteSectionStart(FLTFile *file, const char *name);
void FLTFileWriteSectionEnd(FLTFile *file);
void FLTFileWriteHashStart(FLTFile *file);
void FLTFileWriteHashEnd(FLTFile *file);
void FLTFileWriteArrayStart(FLTFile *file);
void FLTFileWriteArrayEnd(FLTFile *file);
void FLTFileWriteHashKey(FLTFile *file, const char *key);
void FLTFileWriteHashEntryUint64(FLTFile *file, const char *key, uint64_t value);
void FLTFileWriteHashEntryInt64(FLTFile *file, const char *key, int64_t value);
void FLTFileWriteHashEntryString(FLTFile *file, const char *key, const char *text);
void FLTFileWriteHashEntryHexEncodedString(FLTFile *file, const char *key, const char *text);
void FLTFileWriteHashEntryBoolean(FLTFile *file, const char *key, bool value);
void FLTFileWriteArrayEntryUint64(FLTFile *file, uint64_t value);
void FLTFileWriteArrayEntryString(FLTFile *file, const char *text);
void FLTFileWriteArrayEntryHexEncodedString(FLTFile *file, const char *text);
// Not crash-safe: for writers that run during normal operation.
void FLTFileWriteHashEntryNSString(FLTFile *file, const char *key,
                                   const std::optional<std::string> &text);
void FLTFileWriteHashEntryNSStringUnlessNilOrEmpty(FLTFile *file, const char *key,
                                                   const std::optional<std::string> &text);

// Numbers straight to a descriptor.
bool FLTSafeWriteUInt64(int fd, uint64_t value, bool hex);
bool FLTSafeWriteInt64(int fd, int64_t value);
// Digits of a value into `buffer` (at least 21 bytes), not terminated;
// returns the count.
size_t FLTFormatUInt64(char *buffer, uint64_t value, bool hex);

// The longest file of a report that is read back. The largest record a
// crash writes, a "threads" line with a stack unwound to its frame limit,
// stays near 10 MB; anything longer is no record of the kit and would take
// about ten times its size in memory once parsed.
enum : size_t { FLTFileMaximumReadLength = 16 * 1024 * 1024 };
// The longest file of a report that is packaged. The symbolicated copy of
// a record names every frame and may be several times the record's size
// (a stack of 260,000 frames: 4 MB of record, 21 MB symbolicated).
enum : size_t { FLTFileMaximumPackagedLength = 8 * FLTFileMaximumReadLength };

// The deepest nesting of arrays and objects a record line may have. The
// kit writes a few levels (a thread's stack is the fourth); reading a
// parsed line (copying a value, writing it out again) recurses once per
// level, so a leftover line nested a hundred thousand levels deep would
// overflow the reader's stack.
enum : size_t { FLTFileMaximumLineNesting = 64 };

// Whether the JSON text nests arrays and objects no deeper than
// FLTFileMaximumLineNesting (brackets inside strings do not count).
bool FLTFileLineNestingIsReadable(std::string_view line);

// Reads a record file back, outside crash time: the parsed lines in file
// order. Lines that do not parse (a line cut off by a crash) or nest too
// deeply are skipped and logged; nullopt when the file cannot be read, is
// no regular file (a symbolic link, a pipe) or is longer than
// FLTFileMaximumReadLength (removed first when `removeOnFailure`). With a
// filter, each line is replaced by its result and dropped when that is
// nullopt.
using FLTFileSectionFilter = std::function<std::optional<nlohmann::json>(const nlohmann::json &)>;
std::optional<std::vector<nlohmann::json>>
FLTFileReadSections(const char *path, bool removeOnFailure,
                    const FLTFileSectionFilter &filter = {});

// Hex text back to bytes, up to the first pair that is not two hex digits.
std::string FLTFileHexDecodeString(const std::string &text);

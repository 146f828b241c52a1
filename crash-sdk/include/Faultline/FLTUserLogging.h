#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct FLTFile;

// What the application says about its state before a crash, written while
// it runs into the current report's directory: custom and internal keys
// (an incremental file compacted every 64 writes), log lines, recorded
// errors and custom exceptions (A/B file pairs that bound their size).
// Every file operation runs on the serial queue
// "com.trellis.faultline.mac.logging": writes synchronously, compaction and
// swaps after them. Nothing here runs at crash time.

struct FLTUserLoggingKVStorage
{
    std::string incrementalPath;
    std::string compactedPath;
    uint32_t writesBeforeCompaction = 64;
    uint32_t maximumKeys = 16;
};

struct FLTUserLoggingABStorage
{
    std::string pathA;
    std::string pathB;
    uint32_t maximumBytes = 0;
    uint32_t maximumEntries = 0;
    bool restrictedBySize = false;
    uint32_t *entryCounter = nullptr; // none for the log
};

struct FLTUserLoggingLimits
{
    uint32_t maxCustomKeys = 16;
    uint32_t logBufferSize = 65536;
    uint32_t maxCustomExceptions = 16;
    bool errorsEnabled = true;
    bool customExceptionsEnabled = true;
};

enum : uint32_t { FLTUserLoggingInternalKeyLimit = 32 };

// Sets the paths and limits for a report directory (context set-up).
void FLTUserLoggingInitialize(const std::string &reportPath, const FLTUserLoggingLimits &limits);
// Until initialised nothing is recorded.
bool FLTUserLoggingIsInitialized();
// Waits until everything queued so far is done (tests, shut-down).
void FLTUserLoggingWaitForQueue();

FLTUserLoggingKVStorage *FLTUserLoggingUserKVStorage();
FLTUserLoggingKVStorage *FLTUserLoggingInternalKVStorage();
FLTUserLoggingABStorage *FLTUserLoggingLogStorage();
FLTUserLoggingABStorage *FLTUserLoggingErrorStorage();
FLTUserLoggingABStorage *FLTUserLoggingCustomExceptionStorage();
// The file of an A/B pair written now.
std::string FLTUserLoggingCurrentFile(const FLTUserLoggingABStorage *storage);

void FLTUserLoggingRecordKeyValue(const std::string &key, const std::optional<std::string> &value,
                                  FLTUserLoggingKVStorage *storage, uint32_t *counter);
void FLTUserLoggingRecordUserKeyValue(const std::string &key,
                                      const std::optional<std::string> &value);
void FLTUserLoggingRecordInternalKeyValue(const std::string &key,
                                          const std::optional<std::string> &value);
// At once, on the calling thread.
void FLTUserLoggingWriteInternalKeyValue(const std::string &key, const std::string &value);
void FLTUserLoggingWriteKeyValue(const std::string &key, const std::optional<std::string> &value,
                                 FLTUserLoggingKVStorage *storage, uint32_t *counter);
// Keys and values merged from both files; hex texts decoded when asked.
std::optional<std::map<std::string, std::optional<std::string>>>
FLTUserLoggingGetCompactedKVEntries(const FLTUserLoggingKVStorage *storage, bool decode);
void FLTUserLoggingCompactKVEntries(const FLTUserLoggingKVStorage *storage);

void FLTLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void FLTLogArguments(const char *format, va_list arguments) __attribute__((format(printf, 1, 0)));
// Also echo the line to the program's log.
void FLTLogAndEcho(const char *format, ...) __attribute__((format(printf, 1, 2)));
void FLTLogAndEchoArguments(const char *format, va_list arguments)
    __attribute__((format(printf, 1, 0)));
void FLTUserLoggingRecordLogMessage(const std::string &message);

using FLTUserLoggingInfo = std::vector<std::pair<std::string, std::string>>;
void FLTUserLoggingRecordError(const std::string &domain, int64_t code,
                               const FLTUserLoggingInfo &userInfo,
                               const FLTUserLoggingInfo &additionalInfo);

void FLTUserLoggingWriteAndCheckABFiles(FLTUserLoggingABStorage *storage,
                                        const std::function<void(FLTFile *)> &write);
void FLTUserLoggingCheckAndSwapABFiles(FLTUserLoggingABStorage *storage, uint64_t endOffset);

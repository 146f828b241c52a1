/*
 * Keeps custom key-values, log lines, errors and custom exceptions in report files while the
 * program runs. The recording calls give up before initialization, then write one section
 * synchronously on a shared queue, so the line has been handed to its file when the call returns.
 * Key-values go to an incremental file that is folded into a compacted one after a number of
 * writes. The other kinds alternate between an A and a B file, bounded by size for the log and by
 * entry count for the rest. Paths, limits, counters and current files live in one process-wide
 * state, which initialization fills on the queue before it raises the flag.
 */
#include "Faultline/FLTUserLogging.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTUtilities.h"

#include "pf/DispatchQueue.h"
#include "pf/Log.h"
#include "pf/Strings.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The most frames kept with an error; a deeper stack loses its outermost callers.
constexpr int kStackDepth = 128;

// A pair of alternating files. `current` is one of the storage's two paths, or empty, and then
// nothing is written.
struct ABState
{
    FLTUserLoggingABStorage storage;
    std::string current;
};

struct State
{
    std::mutex mutex; // guards `initialized` and the queue pointer only
    bool initialized = false;
    std::shared_ptr<pf::DispatchQueue> queue;
    FLTUserLoggingKVStorage user;
    FLTUserLoggingKVStorage internal;
    // Writes since the last compaction. It starts at zero on initialization, so lines already in
    // the incremental file are not counted.
    uint32_t userCounter = 0;
    uint32_t internalCounter = 0;
    ABState log;
    ABState errors;
    ABState customExceptions;
    // Entries written since the last swap; the storages point to these as their `entryCounter`.
    uint32_t errorCount = 0;
    uint32_t customExceptionCount = 0;
};

// Built on first use and not destroyed, so blocks still queued while the process exits, and
// pointers handed out by the getters, keep a valid target.
State &state()
{
    static State *instance = new State; // lives as long as the process
    return *instance;
}

// Creates the queue on first use. The lock is released on return, before the caller submits work:
// a block on the queue may call this again, as the key-value write does, and the mutex is not
// recursive.
std::shared_ptr<pf::DispatchQueue> queue()
{
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (!s.queue)
        s.queue = pf::DispatchQueue::create("com.trellis.faultline.mac.logging");
    return s.queue;
}

// Matches by address, not by content: a copy of a storage finds nothing, and writes through it are
// dropped.
ABState *abStateOf(const FLTUserLoggingABStorage *storage)
{
    State &s = state();
    for (ABState *ab : {&s.log, &s.errors, &s.customExceptions})
        if (&ab->storage == storage)
            return ab;
    return nullptr;
}

// Writes one key-value section. Compaction passes `alreadyHex` because it carries the text over
// undecoded; encoding it again would leave it doubly encoded. A missing value is handed on as a
// null pointer, and on reading, a value that is not a string removes its key.
void writeKV(FLTFile *file, const std::string &key, const std::optional<std::string> &value,
             bool alreadyHex)
{
    FLTFileWriteSectionStart(file, FLTSectionKeyValue);
    FLTFileWriteHashStart(file);
    if (alreadyHex) {
        FLTFileWriteHashEntryString(file, "key", key.c_str());
        FLTFileWriteHashEntryString(file, "value", value ? value->c_str() : nullptr);
    } else {
        FLTFileWriteHashEntryHexEncodedString(file, "key", key.c_str());
        FLTFileWriteHashEntryHexEncodedString(file, "value", value ? value->c_str() : nullptr);
    }
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

// Cuts a UTF-8 text to at most `limit` UTF-16 units, at a character
// boundary; returns the units the whole text has.
size_t cutToUnits(std::string &text, size_t limit)
{
    // With a limit of 2, "a€😀" counts 1, then 2, and the emoji would make 4, so the cut falls at
    // byte 4, before the emoji. Counting goes on after the cut so that the caller can compare the
    // full 4 units with the limit.
    size_t units = 0;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence. Four-byte characters lie above
        // U+FFFF and take a surrogate pair in UTF-16, hence two units, which are kept or cut
        // together.
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const size_t characterUnits = length == 4 ? 2 : 1;
        if (units + characterUnits > limit && cut == std::string::npos)
            cut = i;
        units += characterUnits;
        i += length;
    }
    if (cut != std::string::npos)
        text.resize(cut);
    return units;
}

// Writes the entries as an array of [name, value] pairs under `key`. For empty info the key itself
// is left out too.
void writeInfo(FLTFile *file, const char *key, const FLTUserLoggingInfo &info)
{
    if (info.empty())
        return;
    FLTFileWriteHashKey(file, key);
    FLTFileWriteArrayStart(file);
    for (const auto &[name, value] : info) {
        FLTFileWriteArrayStart(file);
        FLTFileWriteArrayEntryHexEncodedString(file, name.c_str());
        FLTFileWriteArrayEntryHexEncodedString(file, value.c_str());
        FLTFileWriteArrayEnd(file);
    }
    FLTFileWriteArrayEnd(file);
}

// A line left by an earlier run may have any shape: a member of anything
// but an object, or a missing one, reads as null.
const nlohmann::json &member(const nlohmann::json &object, const char *key)
{
    // Static because a reference to it is returned.
    static const nlohmann::json none;
    if (!object.is_object())
        return none;
    const auto found = object.find(key);
    return found == object.end() ? none : *found;
}

} // namespace

// Replaces the storages on the queue, where the recording calls also write, and puts the counters
// back to zero. Both key-value stores compact after 64 writes.
void FLTUserLoggingInitialize(const std::string &reportPath, const FLTUserLoggingLimits &limits)
{
    queue()->sync([&] {
        State &s = state();
        s.user = {FLTJoinPath(reportPath, FLTUserIncrementalKVFile),
                  FLTJoinPath(reportPath, FLTUserCompactedKVFile), 64, limits.maxCustomKeys};
        s.internal = {FLTJoinPath(reportPath, FLTInternalIncrementalKVFile),
                      FLTJoinPath(reportPath, FLTInternalCompactedKVFile), 64,
                      FLTUserLoggingInternalKeyLimit};
        s.userCounter = s.internalCounter = s.errorCount = s.customExceptionCount = 0;
        s.log.storage = {FLTJoinPath(reportPath, FLTLogAFile),
                         FLTJoinPath(reportPath, FLTLogBFile),
                         limits.logBufferSize,
                         0,
                         true,
                         nullptr};
        // Errors and custom exceptions take the same entry limit, each with its own counter. A
        // disabled kind gets the limit 0, which makes the write function return at once.
        s.errors.storage = {FLTJoinPath(reportPath, FLTErrorsAFile),
                            FLTJoinPath(reportPath, FLTErrorsBFile),
                            0,
                            limits.errorsEnabled ? limits.maxCustomExceptions : 0,
                            false,
                            &s.errorCount};
        s.customExceptions.storage
            = {FLTJoinPath(reportPath, FLTCustomExceptionAFile),
               FLTJoinPath(reportPath, FLTCustomExceptionBFile),
               0,
               limits.customExceptionsEnabled ? limits.maxCustomExceptions : 0,
               false,
               &s.customExceptionCount};
        for (ABState *ab : {&s.log, &s.errors, &s.customExceptions})
            ab->current = ab->storage.pathA;
    });
    // Raised only after the block above has finished, so a thread that reads true for the first
    // time finds the paths and limits filled in.
    std::lock_guard lock(state().mutex);
    state().initialized = true;
}

bool FLTUserLoggingIsInitialized()
{
    std::lock_guard lock(state().mutex);
    return state().initialized;
}

void FLTUserLoggingWaitForQueue()
{
    queue()->sync([] {});
}

// This and the getters below return the live object inside the state, not a copy. Its paths are
// empty until initialization.
FLTUserLoggingKVStorage *FLTUserLoggingUserKVStorage()
{
    return &state().user;
}

FLTUserLoggingKVStorage *FLTUserLoggingInternalKVStorage()
{
    return &state().internal;
}

FLTUserLoggingABStorage *FLTUserLoggingLogStorage()
{
    return &state().log.storage;
}

FLTUserLoggingABStorage *FLTUserLoggingErrorStorage()
{
    return &state().errors.storage;
}

FLTUserLoggingABStorage *FLTUserLoggingCustomExceptionStorage()
{
    return &state().customExceptions.storage;
}

// Asks on the queue, since that is where swaps change the path. Gives an empty string for a
// storage that is not one of the three in the state.
std::string FLTUserLoggingCurrentFile(const FLTUserLoggingABStorage *storage)
{
    std::string current;
    queue()->sync([&] {
        if (ABState *ab = abStateOf(storage))
            current = ab->current;
    });
    return current;
}

// An empty key is dropped with a warning, a call before initialization silently. `counter` must be
// the one that belongs to `storage`, as it decides when that storage is compacted.
void FLTUserLoggingRecordKeyValue(const std::string &key, const std::optional<std::string> &value,
                                  FLTUserLoggingKVStorage *storage, uint32_t *counter)
{
    if (key.empty()) {
        FLTSDKLogWarn("User provided bad key");
        return;
    }
    if (!FLTUserLoggingIsInitialized())
        return;
    queue()->sync([&] { FLTUserLoggingWriteKeyValue(key, value, storage, counter); });
}

void FLTUserLoggingRecordUserKeyValue(const std::string &key,
                                      const std::optional<std::string> &value)
{
    FLTUserLoggingRecordKeyValue(key, value, &state().user, &state().userCounter);
}

void FLTUserLoggingRecordInternalKeyValue(const std::string &key,
                                          const std::optional<std::string> &value)
{
    FLTUserLoggingRecordKeyValue(key, value, &state().internal, &state().internalCounter);
}

// Writes on the calling thread, without the checks for an empty key and for initialization. The
// file and the counter have no lock of their own, so the caller must already be in step with the
// queue's work.
void FLTUserLoggingWriteInternalKeyValue(const std::string &key, const std::string &value)
{
    FLTUserLoggingWriteKeyValue(key, value, &state().internal, &state().internalCounter);
}

void FLTUserLoggingWriteKeyValue(const std::string &key, const std::optional<std::string> &value,
                                 FLTUserLoggingKVStorage *storage, uint32_t *counter)
{
    if (!storage || !counter) {
        FLTSDKLogError("Bad parameters");
        return;
    }
    FLTFile file;
    if (!FLTFileInitWithPath(&file, storage->incrementalPath.c_str(), true)) {
        FLTSDKLogError("Unable to open k-v file");
        return;
    }
    writeKV(&file, key, value, false);
    FLTFileClose(&file);
    // The 64th write brings the counter to 64 and queues a compaction, which this call does not
    // wait for. The counter returns to zero even when the compaction gave up; the incremental file
    // then stays and is tried again after further writes.
    if (++*counter >= storage->writesBeforeCompaction) {
        queue()->async([storage, counter] {
            FLTUserLoggingCompactKVEntries(storage);
            *counter = 0;
        });
    }
}

// Reads the compacted file first and lays the incremental lines over it in file order, so the
// latest write wins. With compacted a=1 and incremental a=2, a=null, b=3, only b=3 is left.
// Without `decode`, keys and values stay in their hex form.
std::optional<std::map<std::string, std::optional<std::string>>>
FLTUserLoggingGetCompactedKVEntries(const FLTUserLoggingKVStorage *storage, bool decode)
{
    if (!storage) {
        FLTSDKLogError("storage invalid");
        return std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> entries;
    // A file that does not exist yet, or cannot be read, counts as one without lines.
    const auto read = [](const std::string &path) {
        if (access(path.c_str(), F_OK) != 0)
            return std::vector<nlohmann::json> {};
        return FLTFileReadSections(path.c_str(), false).value_or(std::vector<nlohmann::json> {});
    };
    const auto text = [&](const nlohmann::json &value) -> std::optional<std::string> {
        if (!value.is_string())
            return std::nullopt;
        return decode ? FLTFileHexDecodeString(value.get<std::string>()) : value.get<std::string>();
    };
    for (const nlohmann::json &line : read(storage->compactedPath)) {
        const nlohmann::json &kv = member(line, FLTSectionKeyValue);
        const auto key = text(member(kv, "key"));
        const auto value = text(member(kv, "value"));
        // Removals are resolved before a compacted file is written, so a line without a value here
        // is damaged, not a removal.
        if (!key || !value) {
            FLTSDKLogError("compacted key/value contains a nil and must be dropped");
            continue;
        }
        entries[*key] = value;
    }
    for (const nlohmann::json &line : read(storage->incrementalPath)) {
        const nlohmann::json &kv = member(line, FLTSectionKeyValue);
        const auto key = text(member(kv, "key"));
        // Unlike above, a null value is meaningful here and only a missing one is dropped. The
        // check also guards `kv["value"]` below: on a const json, operator[] requires the key to
        // exist.
        if (!key || !kv.contains("value")) {
            FLTSDKLogError("incremental key/value contains a nil and must be dropped");
            continue;
        }
        const auto value = text(kv["value"]);
        if (value)
            entries[*key] = value;
        else
            entries.erase(*key);
    }
    return entries;
}

void FLTUserLoggingCompactKVEntries(const FLTUserLoggingKVStorage *storage)
{
    if (!storage) {
        FLTSDKLogError("Error: storage invalid");
        return;
    }
    auto entries = FLTUserLoggingGetCompactedKVEntries(storage, false);
    if (!entries)
        return;
    // Written aside and renamed over the compacted file, and only then the
    // incremental file goes: an interruption at any point loses nothing.
    const std::string &compacted = storage->compactedPath;
    // The temporary file lies in the same directory, so the rename stays within one file system:
    // "/r/kv" gives "/r/.kv.tmp". Without a slash, npos + 1 wraps to 0 and "kv" gives ".kv.tmp".
    const auto slash = compacted.rfind('/');
    const std::string temporary
        = compacted.substr(0, slash + 1) + "." + compacted.substr(slash + 1) + ".tmp";
    FLTFile file;
    if (!FLTFileInitWithPathMode(&file, temporary.c_str(), false, true)) {
        FLTSDKLogWarn("Error: Unable to open compacted k-v file");
        return;
    }
    if (entries->size() > storage->maximumKeys)
        FLTSDKLogInfo("Truncating KV set, which is above max %d",
                      static_cast<int>(storage->maximumKeys));
    // The map is sorted by key, so above the limit the keys that sort last are dropped, regardless
    // of which were set most recently.
    uint32_t written = 0;
    for (const auto &[key, value] : *entries) {
        if (written++ >= storage->maximumKeys)
            break;
        writeKV(&file, key, value, true);
    }
    FLTFileClose(&file);
    // On failure the incremental file is left alone, as its lines are not yet in the compacted
    // file.
    if (rename(temporary.c_str(), compacted.c_str()) != 0) {
        FLTSDKLogWarn("Error: Unable to replace the compacted KV store %s", strerror(errno));
        unlink(temporary.c_str());
        return;
    }
    // If the file stays behind, its lines are applied once more at the next read and end in the
    // same values.
    if (!FLTUnlinkIfExists(storage->incrementalPath.c_str()))
        FLTSDKLogWarn("Error: Unable to remove incremental KV store after compaction %s",
                      strerror(errno));
}

namespace {

// Numbers as the rest of the report writes them, whatever the user's locale.
std::optional<std::string> formatMessage(const char *format, va_list arguments)
{
    if (!format)
        return std::nullopt;
    return pf::str::formatV(format, arguments);
}

} // namespace

void FLTLogArguments(const char *format, va_list arguments)
{
    if (const auto message = formatMessage(format, arguments))
        FLTUserLoggingRecordLogMessage(*message);
}

void FLTLog(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FLTLogArguments(format, arguments);
    va_end(arguments);
}

// Formats once and uses the text for both outputs, because a va_list cannot be walked a second
// time without a copy.
void FLTLogAndEchoArguments(const char *format, va_list arguments)
{
    const auto message = formatMessage(format, arguments);
    if (!message)
        return;
    // The message goes through "%s" since it may itself contain percent signs.
    pf::log::info("Faultline", "%s", message->c_str());
    FLTUserLoggingRecordLogMessage(*message);
}

void FLTLogAndEcho(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    FLTLogAndEchoArguments(format, arguments);
    va_end(arguments);
}

void FLTUserLoggingRecordLogMessage(const std::string &message)
{
    if (!FLTUserLoggingIsInitialized()) {
        pf::log::warning("Faultline:Crash",
                         "WARNING: FLTLog has been used before (or concurrently with) Faultline "
                         "initialization and cannot be recorded. The message was: \n%s",
                         message.c_str());
        return;
    }
    // A copy, because the cut below shortens it in place.
    std::string text = message;
    const uint32_t limit = state().log.storage.maximumBytes;
    const size_t units = cutToUnits(text, limit);
    if (units > limit)
        pf::log::warning("Faultline",
                         "WARNING: Attempted to write %zu bytes, but %u is the maximum "
                         "size of the log. Truncating to %u bytes.",
                         units, limit, limit);
    timeval now {};
    if (gettimeofday(&now, nullptr) != 0)
        return;
    // Log lines carry milliseconds, errors whole seconds: 12 s and 345678 µs give 12345.
    const uint64_t milliseconds
        = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_usec) / 1000u;
    // The callback captures locals by reference, which holds because it is run before this call
    // returns.
    FLTUserLoggingWriteAndCheckABFiles(&state().log.storage, [&](FLTFile *file) {
        FLTFileWriteSectionStart(file, FLTSectionLog);
        FLTFileWriteHashStart(file);
        FLTFileWriteHashEntryHexEncodedString(file, "msg", text.c_str());
        FLTFileWriteHashEntryUint64(file, "time", milliseconds);
        FLTFileWriteHashEnd(file);
        FLTFileWriteSectionEnd(file);
    });
}

void FLTUserLoggingRecordError(const std::string &domain, int64_t code,
                               const FLTUserLoggingInfo &userInfo,
                               const FLTUserLoggingInfo &additionalInfo)
{
    if (!FLTUserLoggingIsInitialized())
        return;
    // Taken here, on the caller's thread, and not in the callback, whose stack would include the
    // queue's own frames.
    void *frames[kStackDepth];
    const int depth = backtrace(frames, kStackDepth);
    const uint64_t seconds = static_cast<uint64_t>(time(nullptr));
    FLTUserLoggingWriteAndCheckABFiles(&state().errors.storage, [&](FLTFile *file) {
        FLTFileWriteSectionStart(file, FLTSectionError);
        FLTFileWriteHashStart(file);
        FLTFileWriteHashEntryHexEncodedString(file, "domain", domain.c_str());
        FLTFileWriteHashEntryInt64(file, "code", code);
        FLTFileWriteHashEntryUint64(file, "time", seconds);
        FLTFileWriteHashKey(file, "stacktrace");
        FLTFileWriteArrayStart(file);
        for (int i = 0; i < depth; ++i)
            FLTFileWriteArrayEntryUint64(file, reinterpret_cast<uint64_t>(frames[i]));
        FLTFileWriteArrayEnd(file);
        writeInfo(file, "info", userInfo);
        writeInfo(file, "extra_info", additionalInfo);
        FLTFileWriteHashEnd(file);
        FLTFileWriteSectionEnd(file);
    });
}

// Runs `write` on the current file of the pair, then queues the check for a swap. A limit of zero
// turns the storage off, and one unknown to the state is ignored.
void FLTUserLoggingWriteAndCheckABFiles(FLTUserLoggingABStorage *storage,
                                        const std::function<void(FLTFile *)> &write)
{
    if (!storage || !write)
        return;
    if ((storage->restrictedBySize && storage->maximumBytes == 0)
        || (!storage->restrictedBySize && storage->maximumEntries == 0))
        return;
    queue()->sync([&] {
        ABState *ab = abStateOf(storage);
        if (!ab || ab->current.empty())
            return;
        FLTFile file;
        if (!FLTFileInitWithPath(&file, ab->current.c_str(), true)) {
            FLTSDKLogWarn("Unable to open log file");
            return;
        }
        write(&file);
        uint64_t endOffset = 0;
        // The offset at closing is the file's size for the check; the file is not measured again.
        FLTFileCloseWithOffset(&file, &endOffset);
        if (!storage->restrictedBySize && storage->entryCounter)
            ++*storage->entryCounter;
        // A separate block, so the caller does not wait for the other file to be deleted. The
        // captured pointer stays valid because only storages inside the lasting state get this
        // far.
        queue()->async(
            [storage, endOffset] { FLTUserLoggingCheckAndSwapABFiles(storage, endOffset); });
    });
}

void FLTUserLoggingCheckAndSwapABFiles(FLTUserLoggingABStorage *storage, uint64_t endOffset)
{
    ABState *ab = abStateOf(storage);
    if (!ab)
        return;
    if (!storage->restrictedBySize) {
        if (!storage->entryCounter) {
            FLTSDKLogError("Error: storage has invalid pointer, but is restricted by entry count");
            return;
        }
        // With a maximum of 8, the eighth entry brings the counter to 8, which resets it and
        // swaps. The log instead swaps once its size is above the maximum; a file of exactly that
        // size stays in use.
        if (*storage->entryCounter < storage->maximumEntries)
            return;
        *storage->entryCounter = 0;
    } else if (endOffset <= storage->maximumBytes) {
        return;
    }
    // The other file is deleted before it becomes current, so writing starts afresh there while
    // the full file remains as the older half. If there is no second path, `current` becomes empty
    // and later writes are dropped.
    const std::string other = ab->current == storage->pathA ? storage->pathB : storage->pathA;
    if (!other.empty())
        FLTUnlinkIfExists(other.c_str());
    ab->current = other;
}

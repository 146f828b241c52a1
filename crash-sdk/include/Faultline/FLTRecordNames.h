/*
 * Gives the code that records a crash and the code that reads the report at the next launch one
 * spelling of each file name and JSON key, so a changed value no longer matches reports already on
 * disk.
 */
#pragma once

// Names of a report's record files and of the sections (lines) they hold.
// Each line of a record file is one JSON object with one key, the section
// name.

// Files
inline constexpr const char *FLTMetadataFile = "metadata.clsrecord";
inline constexpr const char *FLTBinaryImagesFile = "binary_images.clsrecord";
// The symbolicated copy of a crash file takes the whole name plus a suffix:
// "signal.clsrecord.symbolicated".
inline constexpr const char *FLTSignalFile = "signal.clsrecord";
inline constexpr const char *FLTMachExceptionFile = "mach_exception.clsrecord";
inline constexpr const char *FLTExceptionFile = "exception.clsrecord";
inline constexpr const char *FLTCustomExceptionAFile = "custom_exception_a.clsrecord";
inline constexpr const char *FLTCustomExceptionBFile = "custom_exception_b.clsrecord";
inline constexpr const char *FLTErrorsAFile = "errors_a.clsrecord";
inline constexpr const char *FLTErrorsBFile = "errors_b.clsrecord";
inline constexpr const char *FLTLogAFile = "log_a.clsrecord";
inline constexpr const char *FLTLogBFile = "log_b.clsrecord";
inline constexpr const char *FLTUserIncrementalKVFile = "user_incremental_kv.clsrecord";
inline constexpr const char *FLTUserCompactedKVFile = "user_compacted_kv.clsrecord";
inline constexpr const char *FLTInternalIncrementalKVFile = "internal_incremental_kv.clsrecord";
inline constexpr const char *FLTInternalCompactedKVFile = "internal_compacted_kv.clsrecord";
// Holds printf-style text lines that start with a level word such as "ERROR", so the
// one-object-per-line rule above does not apply.
inline constexpr const char *FLTSDKLogFile = "sdk.log";

// Sections
inline constexpr const char *FLTSectionIdentity = "identity";
inline constexpr const char *FLTSectionHost = "host";
inline constexpr const char *FLTSectionApplication = "application";
inline constexpr const char *FLTSectionExecutable = "executable";
// Symbol lookup uses a line only if it has a base and a size.
inline constexpr const char *FLTSectionLoad = "load";
inline constexpr const char *FLTSectionUnload = "unload";
inline constexpr const char *FLTSectionSignal = "signal";
inline constexpr const char *FLTSectionMachException = "mach_exception";
// For a "c++" exception the type name is rewritten in place at the next launch:
// "St13runtime_error" becomes "std::runtime_error".
inline constexpr const char *FLTSectionException = "exception";
// Order matters: a thread's first frame is looked up as an exact instruction, the later ones as
// return addresses.
inline constexpr const char *FLTSectionThreads = "threads";
inline constexpr const char *FLTSectionRuntime = "runtime";
inline constexpr const char *FLTSectionDispatchQueueNames = "dispatch_queue_names";
inline constexpr const char *FLTSectionThreadNames = "thread_names";
inline constexpr const char *FLTSectionProcessStats = "process_stats";
inline constexpr const char *FLTSectionStorage = "storage";
inline constexpr const char *FLTSectionError = "error";
inline constexpr const char *FLTSectionLog = "log";
inline constexpr const char *FLTSectionKeyValue = "kv";

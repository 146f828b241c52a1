#pragma once

#include <cstdint>

struct FLTContext;
struct FLTFile;

// Host facts for the report: the "host" line of the metadata at start and
// the "storage" line at a crash.

// Stores the page size and the Documents path in the context (set-up time).
void FLTHostInitialize(FLTContext *context);
// The system's page size; 4096 with a WARN line when it cannot be read.
uint64_t FLTHostGetPageSize();
// Always 0 on this system: no version numbering of that kind exists.
uint32_t FLTHostGetOSVersionNumber();
// The "host" line (set-up time). Always true.
bool FLTHostRecordInfo(FLTFile *file);
// Reads a named system value into `buffer`, "(failed)" when unknown.
void FLTHostRecordSysctlString(FLTFile *file, const char *key, const char *name);
// The "storage" line: free and total bytes of the Documents volume; an
// empty object when it cannot be queried. Crash-safe.
void FLTHostRecordStorage(FLTFile *file);

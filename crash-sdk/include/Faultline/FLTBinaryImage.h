#pragma once

#include "Faultline/FLTContext.h"

#include <cstdint>
#include <string>

struct FLTFile;
struct dl_phdr_info;

// Tracks the images (program, libraries, plug-ins) mapped into the process
// for two readers: crash-time code, which finds the image of an address and
// its unwind tables in the context's slot table without locks; and the next
// launch, which symbolicates with the "load"/"unload" lines of
// binary_images.clsrecord.
//
// The loader offers no notification of its own here, so the set of images
// is rescanned: at start, every second, and after the kit's own dlopen
// calls (FLTBinaryImageRescan). A rescan returns at once while the loader's
// add and remove counters are unchanged; otherwise it compares the images
// (base and build-id) with the last scan and stores and records each
// change. Rescans are serialised; file writes run on the context's
// binary-images queue. A crash record fills in what the last rescan has
// not seen yet: a frame outside every tracked image is looked up with the
// loader's lock-free _dl_find_object, and its image stored and recorded
// then (FLTBinaryImageSafeAddImageForAddress).

enum : size_t { FLTBinaryImageUUIDSize = 65 }; // 40 hex digits of a SHA-1 build-id, or more

struct FLTBinaryImageDetails
{
    std::string path;
    uint64_t base = 0; // lowest loaded address
    uint64_t size = 0; // end of the last executable segment - base
    uint64_t ehFrameHeader = 0;
    uint64_t compactUnwind = 0;
    uint64_t crashInfo = 0;
    char uuid[FLTBinaryImageUUIDSize] = {}; // lower-case hex build-id; empty when none
    const char *architecture = "unknown";
    bool encrypted = false;
};

// Starts tracking for the context's report (its binary_images.clsrecord):
// records the images loaded now and starts the periodic rescan.
void FLTBinaryImageInit();
// Stops the periodic rescan (tests, shutdown of a test context).
void FLTBinaryImageStopTracking();
// Rescans now; returns once the table is updated (file lines follow on the
// queue). Call after loading or unloading a library.
void FLTBinaryImageRescan();
// Waits until the lines queued so far are written.
void FLTBinaryImageWaitForRecords();

// Crash-safe: the first live slot whose range holds the address.
bool FLTBinaryImageSafeFindImageForAddress(uint64_t address, FLTBinaryImageSlot *out);
// Crash-safe: as above, and the loader confirms (lock-free) that the
// address lies in a loaded object with the slot's unwind table header;
// `mapStart` and `mapEnd` receive the object's whole mapped range, which
// bounds reads of its tables. False when the object has gone.
bool FLTBinaryImageSafeFindImageForUnwind(uint64_t address, FLTBinaryImageSlot *out,
                                          uint64_t *mapStart, uint64_t *mapEnd);
// Crash-safe, for the recorder: true when the address lies in a tracked
// image; otherwise asks the loader (lock-free) for a library loaded since
// the last rescan, stores it and appends its "load" line, so that the
// record's frames in it can be unwound now and named at the next launch.
// At most a few images per process.
bool FLTBinaryImageSafeAddImageForAddress(uint64_t address);
bool FLTBinaryImageHasCompactUnwindInfo(const FLTBinaryImageSlot *slot);
// Searches the images loaded now by build-id text.
bool FLTBinaryImageFindImageForUUID(const char *uuid, FLTBinaryImageDetails *out);
// The "executable" line of the metadata for the running program.
bool FLTBinaryImageRecordMainExecutable(FLTFile *file);

void FLTBinaryImageFillInImageDetails(const dl_phdr_info *info, FLTBinaryImageDetails *details);
void FLTBinaryImageRecordDetails(FLTFile *file, const FLTBinaryImageDetails &details);
void FLTBinaryImageStoreNode(bool added, const FLTBinaryImageDetails &details);
void FLTBinaryImageRecordSlice(bool added, const FLTBinaryImageDetails &details);
bool FLTBinaryImageOpenIfNeeded(FLTFile *file);

// Executable files as the crash kit reads them: Mach-O fat tables, slices
// and load commands, ELF headers and notes. Every read must stay inside the
// bytes handed in.
#include "Trellis/FLTElf.h"
#include "Trellis/FLTMachO.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FLTMachOEnumerateSlicesAtAddress(data, size, [](const FLTMachOSlice &found) {
        FLTMachOSlice slice = found;
        FLTMachOSliceGetArchitectureName(slice);
        FLTMachOEnumerateLoadCommands(&slice, [](const FLTMachOLoadCommand &command) {
            FLTMachOGetUUID(command);
            FLTMachOGetEncrypted(command);
            FLTMachOGetMinimumVersion(command);
            FLTMachOGetSDKVersion(command);
        });
    });
    const auto decode = [](const FLTElfNote &note) {
        FLTElfGetBuildID(note);
        FLTElfGetABIVersion(note);
    };
    FLTElfEnumerateSlicesAtAddress(data, size, [&](const FLTElfSlice &slice) {
        FLTElfSliceGetArchitectureName(slice);
        FLTElfEnumerateNotes(slice, decode);
    });
    // A loaded image's note segment, padded to 4 or to 8.
    FLTElfEnumerateNotesInRange(data, size, 4, decode);
    FLTElfEnumerateNotesInRange(data, size, 8, decode);
    return 0;
}

/*
 * Copies a thread's label into the caller's buffer, leaving an empty string when there is none.
 */
#include "FLTThreadLabels.h"

#include "Faultline/FLTSafeMemory.h"

#include "pf/ThreadLabels.h"

#include <cstdint>

void FLTThreadLabelsRead(pid_t tid, char *out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    const char *label = pf::threadlabels::labelOf(tid);
    if (!label)
        return;
    size_t length = 0;
    // Stops at size - 1 characters, a failed read or the label's end.
    while (length + 1 < size
           && FLTReadMemory(reinterpret_cast<uint64_t>(label) + length, out + length, 1)
           && out[length])
        ++length;
    out[length] = '\0';
}

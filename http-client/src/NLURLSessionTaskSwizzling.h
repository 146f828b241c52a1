#pragma once

// Internal notifications of every session task's resume and suspend, with
// the task as object (and under the "object" user-info object key).
inline constexpr const char *NLURLSessionTaskDidResumeNotification
    = "org.netloom.networking.nsurlsessiontask.resume";
inline constexpr const char *NLURLSessionTaskDidSuspendNotification
    = "org.netloom.networking.nsurlsessiontask.suspend";

// Makes every session task of the process announce when it is resumed or
// suspended; done once when the library loads.
class _NLURLSessionTaskSwizzling
{
public:
    static void load();
};

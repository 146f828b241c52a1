#pragma once

namespace pfui {

// Reads the system's font configuration on a thread of its own, so that the
// first text a window lays out finds it ready instead of reading it then.
//
// The configuration (dozens of XML files, the font caches) takes a few
// milliseconds to read; the first font look-up of the process waited for
// all of it on the main thread. fontconfig keeps one configuration per
// process and installs it atomically: a look-up that comes before the
// thread has finished reads its own copy as it did before, and the later
// of the two is dropped. Nothing ever waits for the thread.
//
// Starts the thread once per process; later calls do nothing.
void startFontConfigurationWarmUp();

// Waits, for a bounded time, until a warm-up started before is done. A
// first font look-up while the thread still reads would read the whole
// configuration again rather than wait for the rest: what is about to lay
// out text (a window being made) waits instead. Returns at once when no
// warm-up runs.
void waitForFontConfigurationWarmUp();

} // namespace pfui

#pragma once

namespace pfui {

// Reads the system's font configuration on a thread of its own, then fills
// Qt's font database (the list of families) there, so that the first text
// a window lays out finds both ready instead of making them then.
//
// The configuration (dozens of XML files, the font caches) takes a few
// milliseconds to read, the family list most of one more; the first font
// look-up of the process did both on the main thread. fontconfig keeps one
// configuration per process and installs it atomically; Qt's font database
// takes its own lock, so a look-up on the main thread meanwhile waits for
// the list being made. The configuration is read before the Qt application
// exists (making it takes about a millisecond and a half); the list waits,
// a bounded time, for noteQtApplicationMade().
//
// Starts the thread once per process; later calls do nothing.
void startFontConfigurationWarmUp();

// Tells a warm-up, started or not, that the Qt application exists.
void noteQtApplicationMade();

// Waits, for a bounded time, until a warm-up started before has read the
// configuration. A first font look-up while the thread still reads would
// read the whole configuration again rather than wait for the rest: what is
// about to lay out text (a window being made) waits instead. Returns at
// once when no warm-up runs.
void waitForFontConfigurationWarmUp();

// Waits, for a bounded time, until a warm-up started before has ended: the
// process must not end while the thread is inside Qt.
void waitForFontWarmUpToEnd();

} // namespace pfui

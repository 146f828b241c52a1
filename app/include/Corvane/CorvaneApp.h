#pragma once

#include <pf/Error.h>

#include <memory>
#include <string>

namespace pfui {
class Window;
}
class AppDelegate;

// Start-up of the program, shared by main() and the tests.

// Makes every class of the interface files known to the loader: the
// kit's and the program's screens. Idempotent.
void registerAppInterfaceClasses();

// Gives the platform the program's information dictionary (the resource
// ":/corvane/Info.plist"), whose identifier is the user-defaults domain,
// and the translations for the preferred languages. False, with the error,
// when the resource is missing or malformed.
bool loadProgramInformation(pf::OptError &error);

// Installs the program's translations for the first of the preferred
// languages that has one (pf::HostInfo::preferredLanguages()); without one
// every text reads as its English key. Answers the language installed.
std::string installTranslations();

// Loads the interface file "Main": its main menu becomes the application's
// and its window is returned, with the delegate as the menu's target.
std::shared_ptr<pfui::Window> loadMainWindow(const std::shared_ptr<AppDelegate> &delegate,
                                             pf::OptError &error);

// The whole program: information, classes, delegate, window, the activity
// of the previous run, the main loop. The exit status.
int corvaneMain(int argc, char **argv);

#pragma once

#include <string>
#include <sys/types.h>

namespace pf::testing {

// An X server of our own in memory (Xvfb), optionally with a small window
// manager (openbox) on it: what a window meets on a desktop, without one.
// Xvfb picks a free display number itself and tells it (-displayfd), so
// parallel tests never collide. Stopped, with the manager, on destruction.
class VirtualDisplay
{
public:
    struct Options
    {
        bool windowManager = false;
        int width = 1600;
        int height = 1000;
    };

    explicit VirtualDisplay(const Options &options);
    ~VirtualDisplay();

    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Why the display is not there (a program missing or not starting);
    // empty when it is up.
    const std::string &problem() const { return m_problem; }
    // ":<number>", for DISPLAY.
    const std::string &display() const { return m_display; }

private:
    void startServer(const Options &options);
    bool runServer(const std::string &xvfb, int number, const Options &options);
    void startManager();
    bool rootHas(const char *property) const;

    pid_t m_server = -1;
    pid_t m_manager = -1;
    // Held while the server runs: the display number is ours (see startServer).
    int m_numberLock = -1;
    std::string m_display;
    std::string m_problem;
};

} // namespace pf::testing

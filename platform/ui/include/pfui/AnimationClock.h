#pragma once

#include "pfui/PlatformUIExport.h"

#include <optional>

namespace pfui {

class Layer;

// The clock under layer animations: media time in seconds, and a Qt
// animation that ticks while any layer has an animation, so that the views
// hosting those layers repaint every frame.
class PFUI_EXPORT AnimationClock
{
public:
    // Seconds of a monotonic clock (the platform's current media time).
    static double currentMediaTime();
    // Tests pin the clock to a time, or release it with nullopt.
    static void setManualTime(std::optional<double> seconds);

    // Layers with animations register; the clock forgets them by itself.
    static void registerLayer(Layer &layer);
    // Whether the Qt ticking animation is running.
    static bool isTicking();
    // One tick now: ends finished animations and repaints their views.
    static void tick();
};

} // namespace pfui

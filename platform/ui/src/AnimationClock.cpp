/*
 * Drives layer animations from one shared Qt animation that has no end of its own. Registering a
 * layer stores it weakly and starts the clock if it is stopped; each frame then calls tick(),
 * which advances the layers to the current media time and drops those that are gone or report no
 * more to animate. When none remain the clock stops, so an idle program gets no frames.
 */
#include <pfui/AnimationClock.h>
#include <pfui/Application.h>
#include <pfui/Layer.h>

#include <QAbstractAnimation>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace pfui {

namespace {
// Endless Qt animation whose every frame advances the layer animations.
class ClockAnimation : public QAbstractAnimation
{
public:
    // A duration of -1 is undefined to Qt, so the animation runs until stop() is called.
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { AnimationClock::tick(); }
};

std::optional<double> s_manualTime;
std::vector<std::weak_ptr<Layer>> s_layers;
ClockAnimation *s_clock = nullptr;
} // namespace

double AnimationClock::currentMediaTime()
{
    // A manual time replaces the steady clock for tick() too, until it is set back to nullopt.
    if (s_manualTime)
        return *s_manualTime;
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void AnimationClock::setManualTime(std::optional<double> seconds)
{
    s_manualTime = seconds;
}

void AnimationClock::registerLayer(Layer &layer)
{
    auto shared = layer.weakAs<Layer>().lock();
    if (!shared)
        return;
    const bool known = std::any_of(s_layers.begin(), s_layers.end(),
                                   [&](const auto &weak) { return weak.lock() == shared; });
    if (!known)
        s_layers.push_back(shared);
    Application::ensureQtApplication();
    if (!s_clock)
        s_clock = new ClockAnimation();
    if (s_clock->state() != QAbstractAnimation::Running)
        s_clock->start();
}

bool AnimationClock::isTicking()
{
    return s_clock && s_clock->state() == QAbstractAnimation::Running;
}

void AnimationClock::tick()
{
    const double now = currentMediaTime();
    // Iterates over a copy, because advancing a layer may register others and grow s_layers, which
    // would invalidate its iterators.
    auto layers = s_layers;
    std::vector<std::weak_ptr<Layer>> remaining;
    for (const auto &weak : layers) {
        auto layer = weak.lock();
        if (layer && layer->advanceAnimations(now))
            remaining.push_back(layer);
    }
    // Layers registered during the tick stay registered.
    for (const auto &weak : s_layers) {
        auto layer = weak.lock();
        if (!layer)
            continue;
        const bool wasSeen = std::any_of(layers.begin(), layers.end(),
                                         [&](const auto &w) { return w.lock() == layer; });
        if (!wasSeen)
            remaining.push_back(layer);
    }
    s_layers = std::move(remaining);
    if (s_layers.empty() && s_clock)
        s_clock->stop();
}

} // namespace pfui

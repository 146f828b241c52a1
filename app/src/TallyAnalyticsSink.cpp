/*
 * Starts the crash report and analytics kits by name and passes analytics events on to Tally.
 * startKits first registers the kit classes, then looks the wanted names up in that registry and
 * starts what it finds.
 */
#include <Corvane/TallyAnalyticsSink.h>

#include <Faultline/Faultline.h>
#include <Tally/Tally.h>
#include <Trellis/TRLClassRegistry.h>
#include <Trellis/TRLException.h>
#include <Trellis/Trellis.h>

#include <pf/Log.h>

namespace {

constexpr const char *LogCategory = "Analytics";

} // namespace

void TallyAnalyticsSink::startKits(const std::vector<std::string> &kits)
{
    // A static library keeps no unreferenced object, so the kits register
    // here rather than from static initializers.
    TRLClassRegistry::registerClass(Faultline::kitClass());
    // Both classes must be registered before the loop below, which finds kits only through the
    // registry.
    TRLClassRegistry::registerClass(Tally::kitClass());
    std::vector<TRLKitEntry> entries;
    // A name without a registered class is skipped without a message.
    for (const std::string &name : kits)
        if (const auto kitClass = TRLClassRegistry::classNamed(name))
            entries.emplace_back(kitClass);
    // A failed start is logged and goes no further, so the app carries on.
    try {
        Trellis::with(entries);
    } catch (const TRLException &exception) {
        pf::log::error(LogCategory, "%s: %s; running without crash reports and analytics",
                       TRLException::name(), exception.what());
    }
}

void TallyAnalyticsSink::logCustomEvent(const std::string &name, const Attributes &attributes)
{
    Tally::logCustomEventWithName(name, attributes);
}

void TallyAnalyticsSink::logContentView(const std::string &name, const std::string &contentType,
                                        const std::string &contentId, const Attributes &attributes)
{
    Tally::logContentViewWithName(name, contentType, contentId, attributes);
}

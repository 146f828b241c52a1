/*
 * Keeps one process-wide analytics sink and supplies the default one, which writes kits, events
 * and content views to a Qt logging category. Callers fetch the current sink through shared() at
 * each use, so a sink given to setShared() takes effect from the next call on.
 */
#include <Corvane/AnalyticsSink.h>
#include <Corvane/LoggingAnalyticsSink.h>

#include <QLoggingCategory>

#include <sstream>

namespace {

// The threshold is warning, so the info messages below stay silent unless a logging rule enables
// this category.
Q_LOGGING_CATEGORY(lcAnalytics, "corvane.analytics", QtWarningMsg)

std::shared_ptr<AnalyticsSink> &installedSink()
{
    // Made on first use, so no caller can meet an empty slot during start-up.
    static std::shared_ptr<AnalyticsSink> sink = std::make_shared<LoggingAnalyticsSink>();
    return sink;
}

// Numbers go through std::to_string and get six decimals: a text "en" and a number 2 read "{a: en,
// b: 2.000000}".
std::string describe(const AnalyticsSink::Attributes &attributes)
{
    std::ostringstream text;
    text << "{";
    bool first = true;
    for (const auto &[key, value] : attributes) {
        text << (first ? "" : ", ") << key << ": "
             << (value.isString() ? value.toString() : std::to_string(value.toReal()));
        first = false;
    }
    text << "}";
    return text.str();
}

} // namespace

AnalyticsSink::~AnalyticsSink() = default;

AnalyticsSink &AnalyticsSink::shared()
{
    return *installedSink();
}

void AnalyticsSink::setShared(std::shared_ptr<AnalyticsSink> sink)
{
    // Null puts a fresh logging sink back, which keeps the dereference in shared() valid.
    installedSink() = sink ? std::move(sink) : std::make_shared<LoggingAnalyticsSink>();
}

void LoggingAnalyticsSink::startKits(const std::vector<std::string> &kits)
{
    std::string names;
    for (const auto &kit : kits)
        names += (names.empty() ? "" : ", ") + kit;
    qCInfo(lcAnalytics, "start kits: %s", names.c_str());
}

void LoggingAnalyticsSink::logCustomEvent(const std::string &name, const Attributes &attributes)
{
    qCInfo(lcAnalytics, "event \"%s\" %s", name.c_str(), describe(attributes).c_str());
}

void LoggingAnalyticsSink::logContentView(const std::string &name, const std::string &contentType,
                                          const std::string &contentId,
                                          const Attributes &attributes)
{
    qCInfo(lcAnalytics, "content view \"%s\" (%s, %s) %s", name.c_str(), contentType.c_str(),
           contentId.c_str(), describe(attributes).c_str());
}

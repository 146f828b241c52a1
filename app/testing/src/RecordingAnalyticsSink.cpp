/*
 * Stores analytics events in memory and turns them into text lines that tests can compare.
 * install() makes a new, empty sink the shared one and hands back the same object, so what the
 * program logs through it shows up in events() and lines() in call order.
 */
#include <Corvane/testing/RecordingAnalyticsSink.h>

std::shared_ptr<RecordingAnalyticsSink> RecordingAnalyticsSink::install()
{
    auto sink = std::make_shared<RecordingAnalyticsSink>();
    AnalyticsSink::setShared(sink);
    return sink;
}

void RecordingAnalyticsSink::startKits(const std::vector<std::string> &kits)
{
    // Fields that a kind has no use for stay empty.
    m_events.push_back({Kind::StartKits, {}, {}, {}, {}, kits});
}

void RecordingAnalyticsSink::logCustomEvent(const std::string &name, const Attributes &attributes)
{
    m_events.push_back({Kind::CustomEvent, name, {}, {}, attributes, {}});
}

void RecordingAnalyticsSink::logContentView(const std::string &name, const std::string &contentType,
                                            const std::string &contentId,
                                            const Attributes &attributes)
{
    m_events.push_back({Kind::ContentView, name, contentType, contentId, attributes, {}});
}

std::vector<std::string> RecordingAnalyticsSink::lines() const
{
    std::vector<std::string> result;
    for (const auto &event : m_events) {
        std::string line;
        switch (event.kind) {
        case Kind::StartKits:
            line = "kits:";
            // Kits A and B give "kits: A, B"; an empty list gives "kits:" with no space after it.
            for (std::size_t i = 0; i < event.kits.size(); ++i)
                line += (i ? ", " : " ") + event.kits[i];
            break;
        case Kind::CustomEvent:
            line = "event " + event.name + " {";
            // Values that are not strings are written as reals with six decimals, so 2 becomes
            // "2.000000".
            for (auto it = event.attributes.begin(); it != event.attributes.end(); ++it)
                line += (it == event.attributes.begin() ? "" : ", ") + it->first + "="
                    + (it->second.isString() ? it->second.toString()
                                             : std::to_string(it->second.toReal()));
            line += "}";
            break;
        case Kind::ContentView:
            line = "view " + event.name + " (" + event.contentType + ", " + event.contentId + ")";
            break;
        }
        result.push_back(line);
    }
    return result;
}

#pragma once

#include <Corvane/AnalyticsSink.h>

#include <string>
#include <vector>

// Keeps every event it is given, in order, for tests to read.
class RecordingAnalyticsSink : public AnalyticsSink
{
public:
    enum class Kind { StartKits, CustomEvent, ContentView };
    struct Event
    {
        Kind kind;
        std::string name;
        std::string contentType;
        std::string contentId;
        Attributes attributes;
        std::vector<std::string> kits;
    };

    // A new recording sink installed as the shared one.
    static std::shared_ptr<RecordingAnalyticsSink> install();

    void startKits(const std::vector<std::string> &kits) override;
    void logCustomEvent(const std::string &name, const Attributes &attributes) override;
    void logContentView(const std::string &name, const std::string &contentType,
                        const std::string &contentId, const Attributes &attributes) override;

    const std::vector<Event> &events() const { return m_events; }
    // One line per event: "kits: A, B", "event NAME {k=v, ...}",
    // "view NAME (TYPE, ID)".
    std::vector<std::string> lines() const;
    void clear() { m_events.clear(); }

private:
    std::vector<Event> m_events;
};

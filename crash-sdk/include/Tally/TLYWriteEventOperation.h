#pragma once

#include "Tally/TLYEvent.h"
#include "Tally/TLYMetadataSerializable.h"

#include "pf/Operation.h"

#include <memory>
#include <optional>
#include <string>

class TLYLogFile;

// Appends one event to a log: "<ms>\t<name>\t<JSON bytes>\t<JSON>\n", after
// the metadata line when the log is empty. Both lines are fixed when the
// operation is made; the metadata line carries the event's time, so a
// log's "started_at" is that of the event that opened it.
class TLYWriteEventOperation : public pf::Operation
{
public:
    // With no log file given, the operation opens the log for itself.
    TLYWriteEventOperation(std::shared_ptr<const TLYEvent> event,
                           const TLYMetadataSerializable &metadata, std::string logFileUrl,
                           std::shared_ptr<TLYLogFile> logFile = nullptr);

    const std::shared_ptr<const TLYEvent> &event() const { return m_event; }
    const std::string &logFileUrl() const { return m_logFileUrl; }
    const std::optional<std::string> &formattedEvent() const { return m_formattedEvent; }
    const std::optional<std::string> &formattedMetadata() const { return m_formattedMetadata; }
    // Whether main() wrote the event.
    bool succeeded() const { return m_succeeded; }

    // Without the line feed; nullopt when there is no dictionary or it is
    // no valid JSON.
    static std::optional<std::string>
    logLineWithTimestamp(double timestamp, const std::string &eventName,
                         std::optional<pf::Dictionary> payloadDictionary);
    static std::optional<std::string> generateFormattedLogLineWithEvent(const TLYEvent &event);
    static std::optional<std::string>
    generateFormattedLogLineWithMetdata(const TLYMetadataSerializable &metadata, double timestamp);

protected:
    void main() override;

private:
    std::shared_ptr<const TLYEvent> m_event;
    std::string m_logFileUrl;
    std::optional<std::string> m_formattedEvent;
    std::optional<std::string> m_formattedMetadata;
    std::shared_ptr<TLYLogFile> m_logFile;
    bool m_succeeded = false;
};

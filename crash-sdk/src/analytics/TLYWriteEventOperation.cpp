/*
 * Writes one event to a log file as two lines, metadata first and then the event. Both lines are
 * formatted in the constructor, so the metadata object is no longer needed when main() runs later.
 * If either line couldn't be made, nothing is written.
 */
#include "Tally/TLYWriteEventOperation.h"

#include "Tally/TLYLogFile.h"

#include "pf/Files.h"
#include "pf/Json.h"

#include <cinttypes>
#include <cstdio>

TLYWriteEventOperation::TLYWriteEventOperation(std::shared_ptr<const TLYEvent> event,
                                               const TLYMetadataSerializable &metadata,
                                               std::string logFileUrl,
                                               std::shared_ptr<TLYLogFile> logFile)
    : m_event(std::move(event)), m_logFileUrl(std::move(logFileUrl)), m_logFile(std::move(logFile))
{
    // Without an event both lines stay unset, and main() returns before touching the file.
    if (!m_event)
        return;
    m_formattedEvent = generateFormattedLogLineWithEvent(*m_event);
    m_formattedMetadata = generateFormattedLogLineWithMetdata(metadata, m_event->timestamp());
}

// Joins milliseconds, name, JSON byte count and JSON with tabs. A timestamp of 12.5, the name
// "open" and {"a":1} give 12500, open, 7 and {"a":1}. The line break is left to main().
std::optional<std::string>
TLYWriteEventOperation::logLineWithTimestamp(double timestamp, const std::string &eventName,
                                             std::optional<pf::Dictionary> payloadDictionary)
{
    if (!payloadDictionary)
        return std::nullopt;
    const std::optional<std::string> json
        = pf::json::serialize(pf::Value(std::move(*payloadDictionary)));
    if (!json)
        return std::nullopt;
    // The cast cuts off fractions: 1.2345 becomes 1234. The timestamp must not be negative.
    const auto milliseconds = static_cast<std::uint64_t>(timestamp * 1000.0);
    char time[32];
    const int timeLength = std::snprintf(time, sizeof time, "%" PRIu64 "\t", milliseconds);
    char length[32];
    const int lengthLength = std::snprintf(length, sizeof length, "\t%zu\t", json->size());
    std::string line;
    line.reserve(static_cast<std::size_t>(timeLength + lengthLength) + eventName.size()
                 + json->size() + 1);
    line.append(time, static_cast<std::size_t>(timeLength));
    line += eventName;
    line.append(length, static_cast<std::size_t>(lengthLength));
    line += *json;
    return line;
}

std::optional<std::string>
TLYWriteEventOperation::generateFormattedLogLineWithEvent(const TLYEvent &event)
{
    return logLineWithTimestamp(event.timestamp(), event.name(), event.dictionaryRepresentation());
}

std::optional<std::string>
TLYWriteEventOperation::generateFormattedLogLineWithMetdata(const TLYMetadataSerializable &metadata,
                                                            double timestamp)
{
    // The start time is cut to whole seconds, 12.5 to 12, while the line itself still begins with
    // 12500.
    return logLineWithTimestamp(
        timestamp, metadata.eventName(),
        metadata.dictionaryRepresentationWithStartTime(static_cast<std::uint64_t>(timestamp)));
}

void TLYWriteEventOperation::main()
{
    if (pf::files::isDirectory(m_logFileUrl) || !m_formattedEvent || !m_formattedMetadata)
        return;
    std::shared_ptr<TLYLogFile> logFile = m_logFile ? m_logFile : std::make_shared<TLYLogFile>();
    if (!logFile->open(m_logFileUrl))
        return;
    m_succeeded = logFile->append(*m_formattedMetadata + "\n", *m_formattedEvent + "\n");
    // A log file passed in stays open for its other users; only one created here is closed.
    if (!m_logFile)
        logFile->close();
}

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
    if (!m_event)
        return;
    m_formattedEvent = generateFormattedLogLineWithEvent(*m_event);
    m_formattedMetadata = generateFormattedLogLineWithMetdata(metadata, m_event->timestamp());
}

std::optional<std::string>
TLYWriteEventOperation::logLineWithTimestamp(double timestamp, const std::string &eventName,
                                             const std::optional<pf::Dictionary> &payloadDictionary)
{
    if (!payloadDictionary)
        return std::nullopt;
    const std::optional<std::string> json = pf::json::serialize(pf::Value(*payloadDictionary));
    if (!json)
        return std::nullopt;
    const auto milliseconds = static_cast<std::uint64_t>(timestamp * 1000.0);
    char head[64];
    std::snprintf(head, sizeof head, "%" PRIu64 "\t", milliseconds);
    std::string line = head;
    line += eventName;
    std::snprintf(head, sizeof head, "\t%zu\t", json->size());
    line += head;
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
    if (!m_logFile)
        logFile->close();
}

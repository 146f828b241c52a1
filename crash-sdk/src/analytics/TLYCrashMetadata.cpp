/*
 * Carries a ready-made metadata dictionary as an event and moves such dictionaries to and from
 * JSON files. The start time is ignored when the event is represented.
 */
#include "Tally/TLYCrashMetadata.h"

#include "pf/Files.h"
#include "pf/Json.h"

std::string TLYCrashMetadata::eventName() const
{
    return "metadata";
}

std::optional<pf::Dictionary>
TLYCrashMetadata::dictionaryRepresentationWithStartTime(std::uint64_t) const
{
    return m_rawMetadataDictionary;
}

std::optional<pf::Dictionary>
TLYCrashMetadata::readSerializedDictionaryFromURL(const std::string &path)
{
    // Unreadable files, malformed JSON and JSON whose top level is not a dictionary all come back
    // as nullopt.
    const std::optional<pf::Data> bytes = pf::files::readRegularFile(path, kMaximumFileLength);
    if (!bytes)
        return std::nullopt;
    std::optional<pf::Value> value = pf::json::parse(*bytes);
    if (!value || !value->isDictionary())
        return std::nullopt;
    return *value->dictionaryIf();
}

bool TLYCrashMetadata::writeSerializedDictionary(const pf::Dictionary &dictionary,
                                                 const std::string &path)
{
    const std::optional<std::string> json = pf::json::serialize(pf::Value(dictionary));
    // The write returns an error on failure, hence the negation.
    return json && !pf::files::writeFileAtomically(path, *json, 0644);
}
